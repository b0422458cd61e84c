/*
 * Turns routes and platforms into the texts the interface reads, and tells whether a finished
 * operation left a failed follow-up step.
 */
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
  // Reached only by a value outside the enumerators.
  return "none";
}

std::string_view to_string(PackagePlatform platform) {
  return platform == PackagePlatform::Windows ? "windows" : "macos";
}

// A "skipped" or "not_applicable" step doesn't count, so preserved user data brings no retry hint.
bool has_failed_ancillary_step(const AncillaryOutcome& outcome) {
  return outcome.primary_ok && (outcome.provenance.state == "failed" || outcome.cleanup.state == "failed");
}

}  // namespace morva
