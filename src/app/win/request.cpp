/*
 * Turns the saved settings into the values a Windows update works with: source addresses, install
 * mode, proxy route and package address. A custom source address is checked first and then cut
 * back to its base, from which source_endpoints builds the eight addresses by plain appending. A
 * failed address or proxy check goes back to the caller as an error, with no switch to another
 * source or route.
 */
#include "src/app/win/request.hpp"

#include <array>

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/core/log_targets.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

namespace {

void strip_trailing_slashes(std::string& text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
}

// The published files of a source, longest first where one ends another.
constexpr std::array<std::string_view, 7> kSourceFileSuffixes = {
    "/latest/manifest", "/latest/checksums", "/latest/win-unpacked", "/latest/win-arm64", "/latest/win-x64",
    "/latest/win",      "/latest",
};

}  // namespace

SourceEndpoints source_endpoints(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string b(base);
  return SourceEndpoints{
      .manifest = b + "/latest/manifest",
      .checksums = b + "/latest/checksums",
      .win = b + "/latest/win",
      .win_x64 = b + "/latest/win-x64",
      .win_arm64 = b + "/latest/win-arm64",
      .win_unpacked = b + "/latest/win-unpacked",
      .mac_arm64 = b + "/latest/mac-arm64",
      .mac_intel = b + "/latest/mac-intel",
  };
}

Expected<SourceEndpoints, AppError> windows_source_endpoints(const AppSettings& settings, std::string_view builtin_base,
                                                             const SourceEndpoints& builtin) {
  if (settings.source != UpdateSource::Custom) return builtin;
  // Tested before validation, so a blank custom address means the built-in source and is not
  // rejected.
  if (text::trim(settings.custom_url).empty()) return source_endpoints(builtin_base);
  auto accepted = validate_custom_source_url(settings.custom_url);
  if (!accepted) {
    const std::string_view reason = message(accepted.error());
    LOG_WARN(kCommandsLogTarget, "url_guard rejected custom source reason={} host={}", reason,
             url_host_for_log(settings.custom_url));
    return std::unexpected(rejected_source(accepted.error()));
  }
  std::string base = std::move(*accepted);
  strip_trailing_slashes(base);
  for (std::string_view suffix : kSourceFileSuffixes) {
    if (std::string_view(base).ends_with(suffix)) {
      base.resize(base.size() - suffix.size());
      strip_trailing_slashes(base);
      break;
    }
  }
  if (base.empty()) return source_endpoints(builtin_base);
  return source_endpoints(base);
}

// The match is exact: "Portable" or "portable " with a space gives "msix".
std::string windows_install_mode(const AppSettings& settings) {
  return settings.windows_install_mode == "portable" ? "portable" : "msix";
}

Expected<morva_win_engine::NetworkProxy, AppError> windows_update_proxy(const AppSettings& settings) {
  using morva_win_engine::NetworkProxy;
  switch (settings.proxy_mode) {
    case ProxyMode::System: return NetworkProxy::system();
    case ProxyMode::Direct: return NetworkProxy::direct();
    case ProxyMode::Custom: break;
  }
  std::string url = TRY(check_settings_proxy_url(settings.custom_proxy_url, "Windows update"));
  return NetworkProxy::custom(std::move(url));
}

// The result refers into `endpoints`, so the caller must keep that object alive and must not pass
// a temporary. For example " AMD64 " is trimmed and lowered to "amd64" and gives win_x64.
const std::string& package_url_for_architecture(const SourceEndpoints& endpoints,
                                                const std::optional<std::string>& architecture) {
  if (!architecture) return endpoints.win;
  const std::string label = text::ascii_lower(text::trim(*architecture));
  if (label == "x64" || label == "amd64" || label == "x86_64") return endpoints.win_x64;
  if (label == "arm64" || label == "aarch64") return endpoints.win_arm64;
  return endpoints.win;
}

}  // namespace morva
