/*
 * Assembles the application's configuration from compiled-in constants and answers lookups on it.
 * generate_context parses the version and the development address on the way and throws if either
 * is malformed, so a caller never receives a half-checked configuration. The window label "main"
 * ties the window entry to its grants, and is_granted later compares against it.
 */
#include "src/app/window/app_config.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "src/app/store/app_identity.hpp"
#include "src/core/url_guard.hpp"

// The deployment's settings of the self-updater come in as compile
// definitions from CMake cache variables (see src/CMakeLists.txt).
#ifndef MORVA_UPDATER_PUBKEY
#error "MORVA_UPDATER_PUBKEY must name the self-updater's public key"
#endif
#ifndef MORVA_UPDATE_ENDPOINT_PRIMARY
#error "MORVA_UPDATE_ENDPOINT_PRIMARY must name the manager's update feed"
#endif
#ifndef MORVA_UPDATE_ENDPOINT_FALLBACK
#error "MORVA_UPDATE_ENDPOINT_FALLBACK must name the release download feed"
#endif

namespace morva {
namespace {

// The adjacent literals join into one string, so each piece must end with a space to keep the
// directives apart. Inline styles are allowed but inline scripts are not. base-uri, form-action
// and frame-ancestors are spelled out because default-src does not cover them.
constexpr std::string_view kProductionCsp =
    "default-src 'self'; script-src 'self'; img-src 'self' data: asset: http://asset.localhost; "
    "style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
    "base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'";

// Differs from the production policy only in connect-src, which adds HTTP and WebSocket access to
// port 1420. That port has to stay equal to the one in kDevelopmentUrl.
constexpr std::string_view kDevelopmentCsp =
    "default-src 'self'; script-src 'self'; img-src 'self' data: asset: http://asset.localhost; "
    "style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost "
    "http://127.0.0.1:1420 ws://127.0.0.1:1420 ws://localhost:1420; "
    "base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:1420/";

std::optional<uint64_t> parse_part(std::string_view part) {
  // A lone "0" passes, while "07" and an empty part are refused.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops quietly at the first non-digit, so "3-beta" would give 3 without the check on
  // end. A number too large for 64 bits is reported through ec.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 400;
  w.height = 640;
  w.centered = true;
  w.resizable = false;
  // The window starts hidden, so it stays unseen until something shows it.
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.created_by_shell_at_start = false;
  return w;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  const size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_part(text.substr(0, first));
  auto minor = parse_part(text.substr(first + 1, second - first - 1));
  auto patch = parse_part(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

const WindowConfig* AppConfig::find_window(std::string_view label) const {
  auto it = std::ranges::find(windows, label, &WindowConfig::label);
  // The pointer refers into the windows vector, so it is valid only while the configuration lives
  // and that vector is unchanged.
  return it == windows.end() ? nullptr : &*it;
}

bool AppConfig::is_granted(std::string_view operation, std::string_view label) const {
  // Both names must match exactly within one entry; patterns are not understood, and anything
  // unlisted is refused.
  return std::ranges::any_of(granted,
                             [&](const GrantedOperation& g) { return g.operation == operation && g.window == label; });
}

AppConfig generate_context() {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.package_name = "morva-app-manager";
  config.version_text = std::string(kPackageVersion);
  auto version = parse_semantic_version(config.version_text);
  if (!version) throw std::runtime_error("invalid package version `" + config.version_text + "`");
  config.version = *version;
  config.identifier = std::string(kAppIdentifier);
  config.authors = "ILVO";
  config.description =
      "ILVO's cross-platform manager for installing, updating, configuring, and theming the official Morva "
      "desktop app.";
  config.dev_url = std::string(kDevelopmentUrl);
  auto dev_url = parse_web_url(config.dev_url);
  if (!dev_url || dev_url->scheme != "http" || !dev_url->host)
    throw std::runtime_error("invalid development address `" + config.dev_url + "`");
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.windows.push_back(main_window());
  config.csp = std::string(kProductionCsp);
  config.dev_csp = std::string(kDevelopmentCsp);
  config.updater.endpoints = {MORVA_UPDATE_ENDPOINT_PRIMARY, MORVA_UPDATE_ENDPOINT_FALLBACK};
  config.updater.pubkey_base64 = MORVA_UPDATER_PUBKEY;
  // The label must equal the one set in main_window, or that window would lose all its grants.
  for (std::string_view op : kGrantedShellOperations) config.granted.push_back({std::string(op), "main"});
  return config;
}

}  // namespace morva
