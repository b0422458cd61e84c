/*
 * Defines the value records that travel between the operation lock and the interface, and ties
 * their members to JSON keys. An active operation carries an OperationResume or a
 * HistoricalRequest; snapshot_operation copies it into an OperationSnapshot, and an
 * OperationCompletion is left behind once the result is recorded. The records compare by value,
 * which is how the lock recognises a paused request that is started again. A new member has to be
 * added to the struct and to its `fields` tuple, or the JSON form will lack it.
 */
#pragma once
// The vocabulary of operations on the managed app's installation: kinds,
// phases, the requests and progress an operation records, the snapshot the
// interface polls and the outcome it ends with, with their JSON forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

// A new kind also needs an entry in kOperationKinds and in kOperationKindTexts, and both array
// sizes raised from 5.
enum class OperationKind { Install, Update, Uninstall, SetInstallRoot, Adopt };

inline constexpr std::array<OperationKind, 5> kOperationKinds{OperationKind::Install, OperationKind::Update,
                                                              OperationKind::Uninstall, OperationKind::SetInstallRoot,
                                                              OperationKind::Adopt};
// Texts pair with kOperationKinds by position: Uninstall is third in both lists. Reordering one
// list alone would give kinds the wrong names in JSON and in the lock file.
inline constexpr json::EnumTexts<OperationKind, 5> kOperationKindTexts{
    "OperationKind", kOperationKinds, {"install", "update", "uninstall", "set-install-root", "adopt"}};

// "install", "update", "uninstall", "set-install-root", "adopt": the label in
// messages, logs, the lock file and JSON.
std::string_view to_string(OperationKind kind);
std::optional<OperationKind> parse_operation_kind(std::string_view text);
// Reads a kind from a JSON value: "invalid type: …, expected …" for a
// non-string, "unknown variant `…`, expected one of …" for another text.
Expected<OperationKind, std::string> read_operation_kind(const json::Json& value);

// Ordered: comparisons between phases are meaningful.
enum class OperationPhase { Idle, Preparing, Downloading, Verifying, Applying, Committing, Finishing };

// Kept in the order of the enum and extended by hand when a phase is added.
inline constexpr std::array<OperationPhase, 7> kOperationPhases{
    OperationPhase::Idle,     OperationPhase::Preparing,  OperationPhase::Downloading, OperationPhase::Verifying,
    OperationPhase::Applying, OperationPhase::Committing, OperationPhase::Finishing};

// Unlike the kinds, the phases have no text table here: the switch behind this function holds the
// texts, so a new phase needs a case there.
std::string_view to_string(OperationPhase phase);
// Before "committing" an operation may still be cancelled, or interrupted by
// quitting; from "committing" on it may not.
bool phase_is_interruptible(OperationPhase phase);

// Both counts start at 0, so a reader that works out a percentage has to check `total` before
// dividing.
struct OperationProgress {
  uint64_t downloaded = 0;
  uint64_t total = 0;
  std::string source;

  // The defaulted comparison of OperationSnapshot needs this one, since a snapshot holds a
  // progress.
  bool operator==(const OperationProgress&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("downloaded", &OperationProgress::downloaded),
                 json::field("total", &OperationProgress::total), json::field("source", &OperationProgress::source)};
};

enum class OperationResumeKind { Install, Perform };
// Values and texts pair by position, as in kOperationKindTexts.
inline constexpr json::EnumTexts<OperationResumeKind, 2> kOperationResumeKindTexts{
    "OperationResumeKind", {OperationResumeKind::Install, OperationResumeKind::Perform}, {"install", "perform"}};
std::string_view to_string(OperationResumeKind kind);

// What a Windows perform was asked to start from and to reach. It takes part in the equality of
// OperationResume, so a change of installed version, target or route makes a different request.
struct WinResumeExpectation {
  std::optional<std::string> current_version;
  std::string target_version;
  std::string package_moniker;
  std::string route;

  bool operator==(const WinResumeExpectation&) const = default;
  // The platform key is a constant with no member behind it; it tells the Windows and the macOS
  // alternative apart once the variant is written as JSON.
  static constexpr auto fields = std::tuple{
      json::tag("platform", "windows"), json::nullable_field("currentVersion", &WinResumeExpectation::current_version),
      json::field("targetVersion", &WinResumeExpectation::target_version),
      json::field("packageMoniker", &WinResumeExpectation::package_moniker),
      json::field("route", &WinResumeExpectation::route)};
};

// The macOS counterpart of WinResumeExpectation: it also identifies releases by build number and
// includes the install path, so a moved app no longer equals the paused request.
struct MacResumeExpectation {
  // Optional so that an absent build stays distinct from build 0.
  std::optional<uint64_t> current_build;
  uint64_t target_build = 0;
  std::optional<std::string> install_path;
  std::optional<std::string> current_version;
  std::string target_version;

  bool operator==(const MacResumeExpectation&) const = default;
  static constexpr auto fields =
      std::tuple{json::tag("platform", "macos"),
                 json::nullable_field("currentBuild", &MacResumeExpectation::current_build),
                 json::field("targetBuild", &MacResumeExpectation::target_build),
                 json::nullable_field("installPath", &MacResumeExpectation::install_path),
                 json::nullable_field("currentVersion", &MacResumeExpectation::current_version),
                 json::field("targetVersion", &MacResumeExpectation::target_version)};
};

// The request of a perform (install or update of the current release), kept
// so that a paused perform is recognised when it is started again.
struct OperationResume {
  OperationResumeKind kind = OperationResumeKind::Perform;
  // Part of the comparison too: a perform paused with no root and started again with one is a new
  // request, and its first progress report then drops the paused record.
  std::optional<std::string> install_root;
  // Two requests are equal only when they hold the same alternative with equal members. A
  // default-made record holds the Windows one, so macOS code must assign its own.
  std::variant<WinResumeExpectation, MacResumeExpectation> expectation;

  bool operator==(const OperationResume&) const = default;
  static constexpr auto fields = std::tuple{json::field("kind", &OperationResume::kind),
                                            json::nullable_field("installRoot", &OperationResume::install_root),
                                            json::field("expectation", &OperationResume::expectation)};
};

enum class PackageFormat { Dmg, Zip, Msix };
// "dmg", "zip", "msix".
std::string_view to_string(PackageFormat format);

// Names the exact package to install. All eight members count in the comparison, so picking the
// zip instead of the dmg of one release is a different selection and does not continue a paused
// install.
struct HistoricalSelection {
  std::string release_tag;
  std::string version;
  std::string asset_name;
  // The defaults for architecture and format only keep a fresh record defined; whoever fills the
  // selection has to set both.
  ReleaseArch architecture = ReleaseArch::X64;
  PackageFormat format = PackageFormat::Msix;
  std::optional<std::string> package_version;
  std::optional<std::string> local_path;
  std::optional<std::string> local_file_name;

  bool operator==(const HistoricalSelection&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("releaseTag", &HistoricalSelection::release_tag),
                 json::field("version", &HistoricalSelection::version),
                 json::field("assetName", &HistoricalSelection::asset_name),
                 json::field("architecture", &HistoricalSelection::architecture),
                 json::field("format", &HistoricalSelection::format),
                 json::nullable_field("packageVersion", &HistoricalSelection::package_version),
                 json::nullable_field("localPath", &HistoricalSelection::local_path),
                 json::nullable_field("localFileName", &HistoricalSelection::local_file_name)};
};

// The installation a historical install expects to find on Windows. All members are optional, so a
// machine without a known installation can be described as well.
struct HistoricalWinExpectation {
  std::optional<std::string> current_path;
  std::optional<std::string> current_version;
  std::optional<std::string> current_source;

  bool operator==(const HistoricalWinExpectation&) const = default;
  static constexpr std::string_view record_name = "HistoricalWinExpectation";
  static constexpr auto fields = std::tuple{
      json::tag("platform", "windows"), json::nullable_field("currentPath", &HistoricalWinExpectation::current_path),
      json::nullable_field("currentVersion", &HistoricalWinExpectation::current_version),
      json::nullable_field("currentSource", &HistoricalWinExpectation::current_source)};
};

// Holds a build number where the Windows form holds version and source; the platform tag again
// tells the two apart in JSON.
struct HistoricalMacExpectation {
  std::optional<std::string> current_path;
  std::optional<uint64_t> current_build;

  bool operator==(const HistoricalMacExpectation&) const = default;
  static constexpr auto fields = std::tuple{
      json::tag("platform", "macos"), json::nullable_field("currentPath", &HistoricalMacExpectation::current_path),
      json::nullable_field("currentBuild", &HistoricalMacExpectation::current_build)};
};

// The request of an install of an older release or of a local package.
struct HistoricalRequest {
  HistoricalSelection selection;
  // Part of the request, hence of its equality: the same package with the other choice here does
  // not continue the paused install.
  bool block_updates = false;
  std::variant<HistoricalWinExpectation, HistoricalMacExpectation> expectation;
  std::optional<std::string> install_root;

  bool operator==(const HistoricalRequest&) const = default;
  static constexpr auto fields = std::tuple{json::field("selection", &HistoricalRequest::selection),
                                            json::field("blockUpdates", &HistoricalRequest::block_updates),
                                            json::field("expectation", &HistoricalRequest::expectation),
                                            json::nullable_field("installRoot", &HistoricalRequest::install_root)};
};

// A self-contained copy of an operation, as the interface sees it.
struct OperationSnapshot {
  // The operation's token, the same string the interface got when the lease was made.
  std::string id;
  OperationKind kind = OperationKind::Install;
  OperationPhase phase = OperationPhase::Preparing;
  // Empty until the first progress report of the operation.
  std::optional<OperationProgress> progress;
  // True in an active operation after an accepted pause request. A cancel sets it back to false.
  bool paused = false;
  // At most one of `historical` and `resume` is set, because attaching either request to an
  // operation clears the other. With neither attached both are null.
  std::optional<HistoricalRequest> historical;
  std::optional<OperationResume> resume;
  // Both flags come from phase_is_interruptible and so are equal in a snapshot made by the lock.
  // snapshot_operation fills this struct by position, so a member added or moved here needs the
  // same change there.
  bool cancellable = true;
  bool interruptible = true;

  bool operator==(const OperationSnapshot&) const = default;
  static constexpr auto fields = std::tuple{json::field("id", &OperationSnapshot::id),
                                            json::field("kind", &OperationSnapshot::kind),
                                            json::field("phase", &OperationSnapshot::phase),
                                            json::nullable_field("progress", &OperationSnapshot::progress),
                                            json::field("paused", &OperationSnapshot::paused),
                                            json::nullable_field("historical", &OperationSnapshot::historical),
                                            json::nullable_field("resume", &OperationSnapshot::resume),
                                            json::field("cancellable", &OperationSnapshot::cancellable),
                                            json::field("interruptible", &OperationSnapshot::interruptible)};
};

// Chosen in record_operation_completion. FailedBeforeCommit means that no mutation had been marked
// as started, RolledBack that one was started and undone, and OutcomeUnknown that the installation
// may be in either state.
enum class OperationOutcome { Succeeded, FailedBeforeCommit, RolledBack, OutcomeUnknown };
// "succeeded", "failed-before-commit", "rolled-back", "outcome-unknown".
std::string_view to_string(OperationOutcome outcome);

struct OperationCompletion {
  // The token of the ended operation, by which get_operation_completion finds the record after the
  // operation itself is gone.
  std::string id;
  OperationOutcome outcome = OperationOutcome::Succeeded;
  OperationKind kind = OperationKind::Install;
  OperationPhase phase = OperationPhase::Preparing;  // when the outcome was recorded

  bool operator==(const OperationCompletion&) const = default;
  // The outcome is written under the key "state", not under its member name; a rename here changes
  // what the interface receives.
  static constexpr auto fields = std::tuple{
      json::field("id", &OperationCompletion::id), json::field("kind", &OperationCompletion::kind),
      json::field("phase", &OperationCompletion::phase), json::field("state", &OperationCompletion::outcome)};
};

// A record's JSON form, or null.
template <class T>
json::Json to_json_or_null(const std::optional<T>& value) {
  // The explicit null lets the interface tell "no such record" from a record with default values.
  return value ? json::to_json(*value) : json::Json(nullptr);
}

}  // namespace morva
