/*
 * Defines plain value records that carry command results and catalog data to the interface. Each
 * record pairs its members with a static `fields` tuple that binds JSON keys to member pointers,
 * and records nest by holding one another as members. Optional members go through nullable_field,
 * the others through field. Nothing here enforces agreement between members, such as a flag and
 * the report it refers to; the code that fills a record has to keep them consistent.
 */
#pragma once
// The results of the Windows install and update commands and of the
// historical release catalog, as the interface reads them: compact JSON,
// keys in the order of the members, every key always written and an absent
// value written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "engines/win/fetch/manifest.hpp"
#include "engines/win/fetch/update_plan.hpp"
#include "engines/win/msix/installed.hpp"
#include "engines/win/reports.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/store/ancillary.hpp"
#include "src/app/win/status.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

// ---- the route of an install ----------------------------------------------

// The route an install took.
enum class WinInstallRoute {
  // The default of WinPerformResult::action, so a result whose route was never set reads "none". A
  // new enumerator also needs a case in to_string, which otherwise falls through to "none".
  None,
  MsixSideload,
  PortableFallback,
  PortableFallbackAfterMsixFailure,
  PortableFallbackAfterMsixUnhealthy,
  PortableFallbackMissingFramework,
};
// "none", "msix-sideload", "portable-fallback",
// "portable-fallback-after-msix-failure",
// "portable-fallback-after-msix-unhealthy",
// "portable-fallback-missing-framework".
std::string_view to_string(WinInstallRoute route);

// ---- the parts of a plan and a stage --------------------------------------

// The release a plan is about: the manifest's record.
using morva_win_engine::WinReleaseInfo;

// The stage record; also the result of win_stage_update.
struct WinStageResult {
  // The flags start false and the texts empty, so a default-built stage claims nothing: not
  // verified, not ready, no file.
  bool up_to_date = false;
  std::string route;
  std::string latest_version;
  std::string package_moniker;
  // 64 bits wide, so packages over 4 GiB fit. An unset size is written as 0, not null.
  uint64_t download_size = 0;
  // Null while no path is set, whereas the plain strings around it are written as "" when unset. A
  // reader tests this one for null and the others for emptiness.
  std::optional<std::string> staged_path;
  std::string sha256;
  // Separate from `sha256`: a digest can be present while this is still false, so the text alone
  // doesn't show that a comparison succeeded.
  bool hash_verified = false;
  std::optional<morva_win_engine::AuthenticodeReport> authenticode;
  // The identity report itself; `identity_verified` is the verdict and is stored on its own, so
  // setting one doesn't set the other.
  std::optional<morva_win_engine::MsixIdentityReport> identity;
  bool identity_verified = false;
  // Kept apart from `portable_fallback_ready` so that a stage can offer either route, both or
  // neither.
  bool install_ready = false;
  bool portable_fallback_ready = false;
  std::vector<std::string> notes;

  // Compares every member, nested reports included, so each member type has to be comparable
  // itself.
  bool operator==(const WinStageResult&) const = default;
  // The list is kept by hand: a new member that is missing here still compiles and takes part in
  // ==, but never reaches the JSON. Renaming a key changes what the interface reads, even if the
  // member keeps its name.
  static constexpr auto fields =
      std::tuple{json::field("upToDate", &WinStageResult::up_to_date),
                 json::field("route", &WinStageResult::route),
                 json::field("latestVersion", &WinStageResult::latest_version),
                 json::field("packageMoniker", &WinStageResult::package_moniker),
                 json::field("downloadSize", &WinStageResult::download_size),
                 json::nullable_field("stagedPath", &WinStageResult::staged_path),
                 json::field("sha256", &WinStageResult::sha256),
                 json::field("hashVerified", &WinStageResult::hash_verified),
                 json::nullable_field("authenticode", &WinStageResult::authenticode),
                 json::nullable_field("identity", &WinStageResult::identity),
                 json::field("identityVerified", &WinStageResult::identity_verified),
                 json::field("installReady", &WinStageResult::install_ready),
                 json::field("portableFallbackReady", &WinStageResult::portable_fallback_ready),
                 json::field("notes", &WinStageResult::notes)};
};

// ---- download progress -----------------------------------------------------

// The payload of "win://download-progress" when the download belongs to an
// operation; without one the event carries the OperationProgress alone.
struct DownloadProgress {
  // Check `total` before working out a share: 50 of 200 is 25 percent, but with a total of 0 there
  // is nothing to divide by.
  uint64_t downloaded = 0;
  // 0 when the release gives no size.
  uint64_t total = 0;
  std::string source;
  // Lets a listener tell the events of one operation from those of another.
  std::string operation_id;

  bool operator==(const DownloadProgress&) const = default;
  static constexpr auto fields = std::tuple{
      json::field("downloaded", &DownloadProgress::downloaded), json::field("total", &DownloadProgress::total),
      json::field("source", &DownloadProgress::source), json::field("operationId", &DownloadProgress::operation_id)};
};

// ---- command results -------------------------------------------------------

// win_plan_update.
struct WinPlanResponse {
  // The three addresses are plain strings and are written as "" when unset, never null.
  std::string manifest_url;
  std::string checksums_url;
  std::string package_url;
  WinReleaseInfo release;
  // The only part of the response that may be null: no installed copy was given. The release,
  // capabilities and plan are always written as full objects.
  std::optional<morva_win_engine::InstalledWindowsMorva> installed;
  morva_win_engine::WindowsCapabilityReport capabilities;
  morva_win_engine::WinUpdatePlan plan;

  bool operator==(const WinPlanResponse&) const = default;
  static constexpr auto fields = std::tuple{json::field("manifestUrl", &WinPlanResponse::manifest_url),
                                            json::field("checksumsUrl", &WinPlanResponse::checksums_url),
                                            json::field("packageUrl", &WinPlanResponse::package_url),
                                            json::field("release", &WinPlanResponse::release),
                                            json::nullable_field("installed", &WinPlanResponse::installed),
                                            json::field("capabilities", &WinPlanResponse::capabilities),
                                            json::field("plan", &WinPlanResponse::plan)};
};

// win_auto_stage_update.
struct WinAutoStageResult {
  // `enabled` and `allow_metered` are separate from `attempted` and `skipped`, so a reader can
  // tell the settings from what was done; `reason` gives the cause as a fixed text.
  bool enabled = false;
  bool allow_metered = false;
  bool attempted = false;
  bool skipped = false;
  // "disabled", "up-to-date", "metered-network", "metered-unknown", "staged".
  std::string reason;
  // Null when there is no stage record to show, unlike WinPerformResult, whose stage is always an
  // object.
  std::optional<WinStageResult> stage;
  // Optional here, while WinPlanResponse always carries the capabilities; a reader shared by both
  // has to accept null.
  std::optional<morva_win_engine::WindowsCapabilityReport> capabilities;
  std::vector<std::string> notes;

  bool operator==(const WinAutoStageResult&) const = default;
  static constexpr auto fields = std::tuple{json::field("enabled", &WinAutoStageResult::enabled),
                                            json::field("allowMetered", &WinAutoStageResult::allow_metered),
                                            json::field("attempted", &WinAutoStageResult::attempted),
                                            json::field("skipped", &WinAutoStageResult::skipped),
                                            json::field("reason", &WinAutoStageResult::reason),
                                            json::nullable_field("stage", &WinAutoStageResult::stage),
                                            json::nullable_field("capabilities", &WinAutoStageResult::capabilities),
                                            json::field("notes", &WinAutoStageResult::notes)};
};

// win_perform_update and win_install_historical_release.
struct WinPerformResult {
  // Describes the install as a whole; a failed follow-up step is found in `outcome`, which
  // has_failed_ancillary_step reads.
  bool success = false;
  WinInstallRoute action = WinInstallRoute::None;
  std::string message;
  // Not optional: when nothing was staged, the JSON still holds a stage object with default
  // values, so its presence proves nothing.
  WinStageResult stage;
  // The sideload, portable and health reports are independent optionals, so a run that tried MSIX
  // and then fell back can carry both attempts side by side.
  std::optional<morva_win_engine::MsixSideloadReport> sideload;
  std::optional<morva_win_engine::PortableInstallReport> portable;
  std::optional<morva_win_engine::MsixHealthReport> msix_health;
  std::optional<morva_win_engine::InstalledWindowsMorva> installed;
  // `fallback_available` and `fallback_attempted` are two facts: a fallback can be on offer
  // without having been tried.
  bool fallback_available = false;
  bool fallback_attempted = false;
  std::vector<std::string> notes;
  AncillaryOutcome outcome;

  bool operator==(const WinPerformResult&) const = default;
  static constexpr auto fields = std::tuple{json::field("success", &WinPerformResult::success),
                                            json::field("action", &WinPerformResult::action),
                                            json::field("message", &WinPerformResult::message),
                                            json::field("stage", &WinPerformResult::stage),
                                            json::nullable_field("sideload", &WinPerformResult::sideload),
                                            json::nullable_field("portable", &WinPerformResult::portable),
                                            json::nullable_field("msixHealth", &WinPerformResult::msix_health),
                                            json::nullable_field("installed", &WinPerformResult::installed),
                                            json::field("fallbackAvailable", &WinPerformResult::fallback_available),
                                            json::field("fallbackAttempted", &WinPerformResult::fallback_attempted),
                                            json::field("notes", &WinPerformResult::notes),
                                            json::field("outcome", &WinPerformResult::outcome)};
};

// win_uninstall.
struct WinUninstallResult {
  // True also when nothing was installed, and it stays true when only a follow-up step failed.
  // False when the copy is external or the removal report says it failed.
  bool success = false;
  // "none", "remove-msix", "remove-portable".
  std::string action;
  // Ends with a retry hint when the app is gone but a follow-up step failed.
  std::string message;
  // The copy as detected before the removal, also set when an external copy was refused; null only
  // when nothing was found.
  std::optional<morva_win_engine::InstalledWindowsMorva> installed_before;
  // At most one of `msix` and `portable` is set, depending on the copy's source. Both are null
  // when no removal was run.
  std::optional<morva_win_engine::MsixRemoveReport> msix;
  std::optional<morva_win_engine::PortableUninstallReport> portable;
  // Whether user data was really deleted, not whether that was asked for: an MSIX purge that ends
  // without deleting leaves it false.
  bool purged_user_data = false;
  std::vector<std::string> notes;
  // Holds the state of the provenance and cleanup steps and the actions that can be retried on
  // their own.
  AncillaryOutcome outcome;

  bool operator==(const WinUninstallResult&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("success", &WinUninstallResult::success),
                 json::field("action", &WinUninstallResult::action),
                 json::field("message", &WinUninstallResult::message),
                 json::nullable_field("installedBefore", &WinUninstallResult::installed_before),
                 json::nullable_field("msix", &WinUninstallResult::msix),
                 json::nullable_field("portable", &WinUninstallResult::portable),
                 json::field("purgedUserData", &WinUninstallResult::purged_user_data),
                 json::field("notes", &WinUninstallResult::notes),
                 json::field("outcome", &WinUninstallResult::outcome)};
};

// ---- the historical release catalog --------------------------------------

enum class PackagePlatform { Windows, Macos };
// "windows", "macos".
std::string_view to_string(PackagePlatform platform);

// The processor architecture of a package: the one of the release
// listing's rules ("arm64", "x64").
using PackageArchitecture = ReleaseArch;

// One downloadable package of a release. It names its architecture and format but not its
// platform, which is stated once on the catalog.
struct HistoricalAsset {
  std::string name;
  uint64_t size = 0;
  // X64 and Msix are ordinary values, not markers for unknown; an asset whose fields were never
  // set looks like an x64 MSIX package, so both have to be filled in.
  PackageArchitecture architecture = PackageArchitecture::X64;
  PackageFormat format = PackageFormat::Msix;
  // Null when no package version is known; it is separate from the version of the release that
  // holds the asset.
  std::optional<std::string> package_version;

  bool operator==(const HistoricalAsset&) const = default;
  static constexpr auto fields = std::tuple{
      json::field("name", &HistoricalAsset::name), json::field("size", &HistoricalAsset::size),
      json::field("architecture", &HistoricalAsset::architecture), json::field("format", &HistoricalAsset::format),
      json::nullable_field("packageVersion", &HistoricalAsset::package_version)};
};

// A release and its packages. The tag and the version are separate texts, so neither should be
// derived from the other by the reader.
struct HistoricalRelease {
  std::string tag;
  std::string version;
  // Kept as text, with no parsing or checking in this record; null when absent.
  std::optional<std::string> published_at;
  // May be empty, which is written as an empty list, not null.
  std::vector<HistoricalAsset> assets;

  bool operator==(const HistoricalRelease&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("tag", &HistoricalRelease::tag), json::field("version", &HistoricalRelease::version),
                 json::nullable_field("publishedAt", &HistoricalRelease::published_at),
                 json::field("assets", &HistoricalRelease::assets)};
};

// historical_release_catalog.
struct HistoricalCatalog {
  // Owner and name of the release repository, joined by "/".
  std::string repository;
  // Platform and architecture describe the catalog as a whole; each asset repeats only the
  // architecture. The defaults are valid values, so a catalog for another machine has to set both.
  PackagePlatform platform = PackagePlatform::Windows;
  PackageArchitecture architecture = PackageArchitecture::X64;
  // Written in the order held here; the record itself neither sorts nor removes duplicates.
  std::vector<HistoricalRelease> releases;

  bool operator==(const HistoricalCatalog&) const = default;
  static constexpr auto fields = std::tuple{json::field("repository", &HistoricalCatalog::repository),
                                            json::field("platform", &HistoricalCatalog::platform),
                                            json::field("architecture", &HistoricalCatalog::architecture),
                                            json::field("releases", &HistoricalCatalog::releases)};
};

// A main step that succeeded with a follow-up step whose state is exactly
// "failed"; always false when the main step failed.
bool has_failed_ancillary_step(const AncillaryOutcome& outcome);

}  // namespace morva
