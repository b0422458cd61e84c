#pragma once
// The Windows update plan shown before the user confirms an install or an
// update: is the installed copy up to date, what would be installed, from
// where, with which digest, by which route, and with which warnings. Pure:
// no I/O, no logging, no failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engines/win/fetch/manifest.hpp"
#include "engines/win/msix/installed.hpp"
#include "engines/win/reports.hpp"

namespace morva_win_engine {

enum class WinPlannedRoute { MsixSideload, PortableFallback };
// "msix-sideload", "portable-fallback".
std::string_view to_string(WinPlannedRoute route);

inline constexpr std::string_view kPortableFallbackUnavailableNote =
    "Portable fallback execution is unavailable in this context.";

// Members in the order of their JSON keys.
struct WinUpdatePlan {
  bool up_to_date = false;
  std::optional<std::string> current_version;
  std::string latest_version;
  std::string package_moniker;
  std::string package_url;
  std::optional<uint64_t> download_size;
  std::string sha256;  // lower case
  WinPlannedRoute route = WinPlannedRoute::MsixSideload;
  bool portable_fallback_ready = false;
  std::vector<std::string> warnings;

  bool operator==(const WinUpdatePlan&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("upToDate", &WinUpdatePlan::up_to_date),
                 morva::json::nullable_field("currentVersion", &WinUpdatePlan::current_version),
                 morva::json::field("latestVersion", &WinUpdatePlan::latest_version),
                 morva::json::field("packageMoniker", &WinUpdatePlan::package_moniker),
                 morva::json::field("packageUrl", &WinUpdatePlan::package_url),
                 morva::json::nullable_field("downloadSize", &WinUpdatePlan::download_size),
                 morva::json::field("sha256", &WinUpdatePlan::sha256),
                 morva::json::field("route", &WinUpdatePlan::route),
                 morva::json::field("portableFallbackReady", &WinUpdatePlan::portable_fallback_ready),
                 morva::json::field("warnings", &WinUpdatePlan::warnings)};
};

WinUpdatePlan build_windows_plan(const SelectedWindowsPackage& selected, std::string_view sha256,
                                 std::string_view package_url, const std::optional<InstalledWindowsMorva>& installed,
                                 const WindowsCapabilityReport& capabilities, bool portable_fallback_ready);

// Whether the installed version needs no update to the selected package:
// numerically by four parts where both read as versions, byte order
// otherwise, and equal to the package's MSIX version (ASCII case ignored)
// after all.
bool installed_is_up_to_date(std::string_view installed_version, const SelectedWindowsPackage& selected);

}  // namespace morva_win_engine
