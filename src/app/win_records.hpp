#pragma once
// The results of the Windows install and update commands and of the
// historical release catalog, as the interface reads them: compact JSON,
// keys in the order of the members, every key always written and an absent
// value written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engines/win/installed.hpp"
#include "engines/win/reports.hpp"
#include "engines/win/update_plan.hpp"
#include "src/app/ancillary.hpp"
#include "src/app/operation_records.hpp"
#include "src/app/provenance.hpp"
#include "src/app/url_guard.hpp"

namespace morva {

// ---- the route of an install ----------------------------------------------

// The route an install took.
enum class WinInstallRoute {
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

// The release a plan is about.
struct WinReleaseInfo {
  std::string version;
  std::string package_version;
  std::optional<std::string> released_at;
  std::string package_moniker;
  std::optional<std::string> architecture;
  std::optional<uint64_t> content_length;
  std::optional<std::string> etag;
  std::optional<std::string> store_product_id;
  std::optional<std::string> package_identity;

  bool operator==(const WinReleaseInfo&) const = default;
};

// The stage record; also the result of win_stage_update.
struct WinStageResult {
  bool up_to_date = false;
  std::string route;
  std::string latest_version;
  std::string package_moniker;
  uint64_t download_size = 0;
  std::optional<std::string> staged_path;
  std::string sha256;
  bool hash_verified = false;
  std::optional<morva_win_engine::AuthenticodeReport> authenticode;
  std::optional<morva_win_engine::MsixIdentityReport> identity;
  bool identity_verified = false;
  bool install_ready = false;
  bool portable_fallback_ready = false;
  std::vector<std::string> notes;

  bool operator==(const WinStageResult&) const = default;
};

// ---- command results -------------------------------------------------------

// win_plan_update.
struct WinPlanResponse {
  std::string manifest_url;
  std::string checksums_url;
  std::string package_url;
  WinReleaseInfo release;
  std::optional<morva_win_engine::InstalledWindowsMorva> installed;
  morva_win_engine::WindowsCapabilityReport capabilities;
  morva_win_engine::WinUpdatePlan plan;

  bool operator==(const WinPlanResponse&) const = default;
};

// win_auto_stage_update.
struct WinAutoStageResult {
  bool enabled = false;
  bool allow_metered = false;
  bool attempted = false;
  bool skipped = false;
  // "disabled", "up-to-date", "metered-network", "metered-unknown", "staged".
  std::string reason;
  std::optional<WinStageResult> stage;
  std::optional<morva_win_engine::WindowsCapabilityReport> capabilities;
  std::vector<std::string> notes;

  bool operator==(const WinAutoStageResult&) const = default;
};

// win_perform_update and win_install_historical_release.
struct WinPerformResult {
  bool success = false;
  WinInstallRoute action = WinInstallRoute::None;
  std::string message;
  WinStageResult stage;
  std::optional<morva_win_engine::MsixSideloadReport> sideload;
  std::optional<morva_win_engine::PortableInstallReport> portable;
  std::optional<morva_win_engine::MsixHealthReport> msix_health;
  std::optional<morva_win_engine::InstalledWindowsMorva> installed;
  bool fallback_available = false;
  bool fallback_attempted = false;
  std::vector<std::string> notes;
  AncillaryOutcome outcome;

  bool operator==(const WinPerformResult&) const = default;
};

// win_uninstall.
struct WinUninstallResult {
  bool success = false;
  // "none", "remove-msix", "remove-portable".
  std::string action;
  std::string message;
  std::optional<morva_win_engine::InstalledWindowsMorva> installed_before;
  std::optional<morva_win_engine::MsixRemoveReport> msix;
  std::optional<morva_win_engine::PortableUninstallReport> portable;
  bool purged_user_data = false;
  std::vector<std::string> notes;
  AncillaryOutcome outcome;

  bool operator==(const WinUninstallResult&) const = default;
};

// ---- the historical release catalog --------------------------------------

enum class PackagePlatform { Windows, Macos };
// "windows", "macos".
std::string_view to_string(PackagePlatform platform);

enum class PackageArchitecture { X64, Arm64 };
// "x64", "arm64".
std::string_view to_string(PackageArchitecture architecture);

struct HistoricalAsset {
  std::string name;
  uint64_t size = 0;
  ReleaseArch architecture = ReleaseArch::X64;
  PackageFormat format = PackageFormat::Msix;
  std::optional<std::string> package_version;

  bool operator==(const HistoricalAsset&) const = default;
};

struct HistoricalRelease {
  std::string tag;
  std::string version;
  std::optional<std::string> published_at;
  std::vector<HistoricalAsset> assets;

  bool operator==(const HistoricalRelease&) const = default;
};

// historical_release_catalog.
struct HistoricalCatalog {
  // Owner and name of the release repository, joined by "/".
  std::string repository;
  PackagePlatform platform = PackagePlatform::Windows;
  PackageArchitecture architecture = PackageArchitecture::X64;
  std::vector<HistoricalRelease> releases;

  bool operator==(const HistoricalCatalog&) const = default;
};

// ---- conversions -----------------------------------------------------------

json::Json to_json(const WinReleaseInfo& release);
json::Json to_json(const WinStageResult& stage);
json::Json to_json(const WinPlanResponse& response);
json::Json to_json(const WinAutoStageResult& result);
json::Json to_json(const WinPerformResult& result);
json::Json to_json(const WinUninstallResult& result);
json::Json to_json(const HistoricalAsset& asset);
json::Json to_json(const HistoricalRelease& release);
json::Json to_json(const HistoricalCatalog& catalog);
// win_status, win_adopt and win_adopt_path.
json::Json to_json(const WinStatusResponse& response);
json::Json to_json(const AncillaryOutcome& outcome);

// A main step that succeeded with a follow-up step whose state is exactly
// "failed"; always false when the main step failed.
bool has_failed_ancillary_step(const AncillaryOutcome& outcome);

}  // namespace morva

namespace morva_win_engine {
// The plan of the engine, written with its keys in member order.
morva::json::Json to_json(const WinUpdatePlan& plan);
}  // namespace morva_win_engine
