#include "src/app/win/win_records.hpp"

namespace morva {

std::string_view to_string(WinInstallRoute route) {
  switch (route) {
    case WinInstallRoute::None: return "none";
    case WinInstallRoute::MsixSideload: return "msix-sideload";
    case WinInstallRoute::PortableFallback: return "portable-fallback";
    case WinInstallRoute::PortableFallbackAfterMsixFailure: return "portable-fallback-after-msix-failure";
    case WinInstallRoute::PortableFallbackAfterMsixUnhealthy: return "portable-fallback-after-msix-unhealthy";
    case WinInstallRoute::PortableFallbackMissingFramework: return "portable-fallback-missing-framework";
  }
  return "none";
}

std::string_view to_string(PackagePlatform platform) {
  return platform == PackagePlatform::Windows ? "windows" : "macos";
}

json::Json to_json(const WinReleaseInfo& release) { return json::to_json(release); }

json::Json to_json(const WinStageResult& stage) { return json::to_json(stage); }

json::Json to_json(const WinPlanResponse& response) { return json::to_json(response); }

json::Json to_json(const WinAutoStageResult& result) { return json::to_json(result); }

json::Json to_json(const WinPerformResult& result) { return json::to_json(result); }

json::Json to_json(const WinUninstallResult& result) { return json::to_json(result); }

json::Json to_json(const HistoricalAsset& asset) { return json::to_json(asset); }

json::Json to_json(const HistoricalRelease& release) { return json::to_json(release); }

json::Json to_json(const HistoricalCatalog& catalog) { return json::to_json(catalog); }

json::Json to_json(const DownloadProgress& progress) { return json::to_json(progress); }

json::Json to_json(const WinStatusResponse& response) { return response.to_json(); }

json::Json to_json(const AncillaryOutcome& outcome) { return outcome.to_json(); }

bool has_failed_ancillary_step(const AncillaryOutcome& outcome) {
  return outcome.primary_ok && (outcome.provenance.state == "failed" || outcome.cleanup.state == "failed");
}

}  // namespace morva

namespace morva_win_engine {

morva::json::Json to_json(const WinUpdatePlan& plan) { return morva::json::to_json(plan); }

}  // namespace morva_win_engine
