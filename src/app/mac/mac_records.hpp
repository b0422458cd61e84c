#pragma once
// The records of the macOS commands as the interface reads them: compact
// JSON with the keys in the order of the members. A member that is "or
// null" is always written; one omitted when absent is left out; a number
// that is not finite is written as null. The expectation that
// mac_perform_update takes is read back here too.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/store/ancillary.hpp"

namespace morva {

// A fractional number, written as null when it is not finite.
struct FiniteOrNull {
  double value = 0;
  bool operator==(const FiniteOrNull&) const = default;
};
void to_json(json::Json& out, const FiniteOrNull& number);

// An installed copy of the managed app on macOS.
struct InstalledMacMorva {
  std::string path;
  uint64_t build = 0;
  std::string short_version;
  std::string arch;
  // Whole seconds since the Unix epoch.
  std::optional<uint64_t> installed_at;

  bool operator==(const InstalledMacMorva&) const = default;
  static constexpr auto fields = std::tuple{
      json::field("path", &InstalledMacMorva::path), json::field("build", &InstalledMacMorva::build),
      json::field("shortVersion", &InstalledMacMorva::short_version), json::field("arch", &InstalledMacMorva::arch),
      json::nullable_field("installedAt", &InstalledMacMorva::installed_at)};
};

// The full package, or a delta from one installed build; the delta's key is
// "from_build", as the update feed's readers name it.
struct MacFullUpdate {
  bool operator==(const MacFullUpdate&) const = default;
  static constexpr auto fields = std::tuple{json::tag("kind", "full")};
};
struct MacDeltaUpdate {
  uint64_t from_build = 0;
  bool operator==(const MacDeltaUpdate&) const = default;
  static constexpr auto fields =
      std::tuple{json::tag("kind", "delta"), json::field("from_build", &MacDeltaUpdate::from_build)};
};
using MacUpdateStrategy = std::variant<MacFullUpdate, MacDeltaUpdate>;

// The update plan of mac_plan_update.
struct MacUpdatePlan {
  bool up_to_date = false;
  uint64_t current_build = 0;
  uint64_t latest_build = 0;
  std::string latest_short_version;
  MacUpdateStrategy strategy;
  std::string download_url;
  uint64_t download_size = 0;
  // The update's EdDSA signature as the feed gives it.
  std::optional<std::string> ed_signature;
  uint64_t full_size = 0;
  FiniteOrNull savings_pct;

  bool operator==(const MacUpdatePlan&) const = default;
  static constexpr auto fields = std::tuple{json::field("upToDate", &MacUpdatePlan::up_to_date),
                                            json::field("currentBuild", &MacUpdatePlan::current_build),
                                            json::field("latestBuild", &MacUpdatePlan::latest_build),
                                            json::field("latestShortVersion", &MacUpdatePlan::latest_short_version),
                                            json::field("strategy", &MacUpdatePlan::strategy),
                                            json::field("downloadUrl", &MacUpdatePlan::download_url),
                                            json::field("downloadSize", &MacUpdatePlan::download_size),
                                            json::nullable_field("edSignature", &MacUpdatePlan::ed_signature),
                                            json::field("fullSize", &MacUpdatePlan::full_size),
                                            json::field("savingsPct", &MacUpdatePlan::savings_pct)};
};

// mac_plan_update.
struct MacPlanResponse {
  std::string appcast_url;
  std::optional<InstalledMacMorva> installed;
  // The build planned for instead of the installed one.
  std::optional<uint64_t> simulated_build;
  std::optional<MacUpdatePlan> plan;
  std::optional<std::string> installed_pub_date;
  std::optional<std::string> latest_pub_date;

  bool operator==(const MacPlanResponse&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("appcastUrl", &MacPlanResponse::appcast_url),
                 json::nullable_field("installed", &MacPlanResponse::installed),
                 json::nullable_field("simulatedBuild", &MacPlanResponse::simulated_build),
                 json::nullable_field("plan", &MacPlanResponse::plan),
                 json::nullable_field("installedPubDate", &MacPlanResponse::installed_pub_date),
                 json::nullable_field("latestPubDate", &MacPlanResponse::latest_pub_date)};
};

// mac_stage_update.
struct MacStageResult {
  bool up_to_date = false;
  std::string strategy;
  uint64_t latest_build = 0;
  std::string latest_short_version;
  uint64_t download_size = 0;
  uint64_t full_size = 0;
  FiniteOrNull savings_pct;
  std::optional<std::string> staged_path;
  bool verified = false;

  bool operator==(const MacStageResult&) const = default;
  static constexpr auto fields = std::tuple{json::field("upToDate", &MacStageResult::up_to_date),
                                            json::field("strategy", &MacStageResult::strategy),
                                            json::field("latestBuild", &MacStageResult::latest_build),
                                            json::field("latestShortVersion", &MacStageResult::latest_short_version),
                                            json::field("downloadSize", &MacStageResult::download_size),
                                            json::field("fullSize", &MacStageResult::full_size),
                                            json::field("savingsPct", &MacStageResult::savings_pct),
                                            json::nullable_field("stagedPath", &MacStageResult::staged_path),
                                            json::field("verified", &MacStageResult::verified)};
};

// mac_perform_update.
struct MacPerformResult {
  bool up_to_date = false;
  uint64_t from_build = 0;
  uint64_t to_build = 0;
  std::string strategy;
  std::string installed_path;
  bool verified = false;
  bool relaunched = false;
  bool relaunch_failed = false;
  bool rolled_back = false;
  std::optional<std::string> warning;
  std::string message;

  bool operator==(const MacPerformResult&) const = default;
  static constexpr auto fields = std::tuple{json::field("upToDate", &MacPerformResult::up_to_date),
                                            json::field("fromBuild", &MacPerformResult::from_build),
                                            json::field("toBuild", &MacPerformResult::to_build),
                                            json::field("strategy", &MacPerformResult::strategy),
                                            json::field("installedPath", &MacPerformResult::installed_path),
                                            json::field("verified", &MacPerformResult::verified),
                                            json::field("relaunched", &MacPerformResult::relaunched),
                                            json::field("relaunchFailed", &MacPerformResult::relaunch_failed),
                                            json::field("rolledBack", &MacPerformResult::rolled_back),
                                            json::nullable_field("warning", &MacPerformResult::warning),
                                            json::field("message", &MacPerformResult::message)};
};

// mac_uninstall.
struct MacUninstallResult {
  bool removed = false;
  bool kept_morva_home = false;
  std::string message;
  AncillaryOutcome outcome;

  bool operator==(const MacUninstallResult&) const = default;
  static constexpr auto fields = std::tuple{json::field("removed", &MacUninstallResult::removed),
                                            json::field("keptMorvaHome", &MacUninstallResult::kept_morva_home),
                                            json::field("message", &MacUninstallResult::message),
                                            json::field("outcome", &MacUninstallResult::outcome)};
};

// The macOS install status as its side builds it.
struct MacInstallStatus {
  // The detected macOS install as its JSON object, or nothing.
  std::optional<json::Json> installed;
  std::string status;
  bool running = false;
  std::optional<std::vector<std::string>> ambiguous_paths;
  std::optional<AncillaryOutcome> outcome;

  static constexpr auto fields =
      std::tuple{json::nullable_field("installed", &MacInstallStatus::installed),
                 json::field("status", &MacInstallStatus::status), json::field("running", &MacInstallStatus::running),
                 json::omitted_field("ambiguousPaths", &MacInstallStatus::ambiguous_paths),
                 json::omitted_field("outcome", &MacInstallStatus::outcome)};
};

// Compact JSON; "ambiguousPaths" and "outcome" are left out when absent.
Expected<std::string, std::string> serialize_mac_status(const MacInstallStatus& status);

// The update the user confirmed, as the interface sends it as `expected`.
struct MacPerformResumeExpectation {
  uint64_t from_build = 0;
  uint64_t to_build = 0;
  std::string path;
  // Display labels: the short version, else "build " and the build number.
  std::string from_version;
  std::string to_version;

  bool operator==(const MacPerformResumeExpectation&) const = default;
  static constexpr std::string_view record_name = "MacPerformResumeExpectation";
  static constexpr auto fields = std::tuple{json::field("fromBuild", &MacPerformResumeExpectation::from_build),
                                            json::field("toBuild", &MacPerformResumeExpectation::to_build),
                                            json::field("path", &MacPerformResumeExpectation::path),
                                            json::field("fromVersion", &MacPerformResumeExpectation::from_version),
                                            json::field("toVersion", &MacPerformResumeExpectation::to_version)};
};

// An object with the five keys (others ignored; the reader of the payload
// has refused a repeated key already), or an array of the five values in
// their declared order.
Expected<MacPerformResumeExpectation, std::string> mac_perform_resume_expectation_from_json(const json::Json& value);

}  // namespace morva
