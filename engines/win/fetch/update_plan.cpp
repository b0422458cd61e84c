/*
 * Combines facts gathered elsewhere into one plan value. The version comparison decides whether
 * the installed copy is up to date, the capability report decides the route and supplies the first
 * warnings, and the remaining members are copied from the arguments, with the digest put in lower
 * case.
 */
#include "engines/win/fetch/update_plan.hpp"

#include "base/text.hpp"
#include "engines/win/msix/app_version.hpp"

namespace morva_win_engine {

namespace text = morva::text;

std::string_view to_string(WinPlannedRoute route) {
  return route == WinPlannedRoute::MsixSideload ? "msix-sideload" : "portable-fallback";
}

// For example, installed 1.10.0 against selected 1.9.0 counts as newer by numbers, although by
// bytes it would be older. A text with fewer than four parts is filled with zeros, so 1.2 equals
// 1.2.0. If only one side reads as a version, both are compared as bytes.
bool installed_is_up_to_date(std::string_view installed_version, const SelectedWindowsPackage& selected) {
  const auto installed = parse_version_parts(installed_version);
  const auto latest = parse_version_parts(selected.version);
  // Arrays compare part by part, as unsigned numbers; string_views byte by
  // byte with a prefix counting as smaller.
  const bool newer_or_same =
      installed && latest ? *installed >= *latest : installed_version >= std::string_view(selected.version);
  if (newer_or_same) return true;
  // An installed copy may carry the MSIX package version, which can differ from the release
  // version compared above. Only equality counts here, not a higher number.
  return installed_version.size() == selected.package_version.size() &&
         text::iequals_ascii(installed_version, selected.package_version);
}

WinUpdatePlan build_windows_plan(const SelectedWindowsPackage& selected, std::string_view sha256,
                                 std::string_view package_url, const std::optional<InstalledWindowsMorva>& installed,
                                 const WindowsCapabilityReport& capabilities, bool portable_fallback_ready) {
  WinUpdatePlan plan;
  // Without an installed copy the current version stays empty and up_to_date keeps its default of
  // false.
  if (installed) {
    plan.current_version = installed->version;
    plan.up_to_date = installed_is_up_to_date(installed->version, selected);
  }
  plan.latest_version = selected.version;
  plan.package_moniker = selected.package_moniker;
  plan.package_url = std::string(package_url);
  plan.download_size = selected.content_length;
  plan.sha256 = text::ascii_lower(sha256);
  const bool fallback = capabilities.recommendation == CapabilityRecommendation::PortableFallback;
  plan.route = fallback ? WinPlannedRoute::PortableFallback : WinPlannedRoute::MsixSideload;
  plan.portable_fallback_ready = portable_fallback_ready;
  plan.warnings = capabilities.notes;
  // Added after the capability notes, and only when the chosen route needs the fallback.
  if (fallback && !portable_fallback_ready) plan.warnings.emplace_back(kPortableFallbackUnavailableNote);
  return plan;
}

}  // namespace morva_win_engine
