#pragma once
// The request record every Windows command works from, assembled from the
// current settings just before the work starts: the release source's
// addresses, the proxy route and the install mode, and the package address
// for a manifest's architecture label.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/store/settings.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The manager maker's release service, as this deployment serves it.
inline constexpr std::string_view kUpdateBaseUrl = "https://updates.ilvo.qx";

// The eight addresses of a release source.
struct SourceEndpoints {
  std::string manifest;
  std::string checksums;
  std::string win;
  std::string win_x64;
  std::string win_arm64;
  std::string win_unpacked;
  std::string mac_arm64;
  std::string mac_intel;

  bool operator==(const SourceEndpoints&) const = default;
};

// `base` without its trailing slashes, followed by each fixed path
// ("/latest/manifest", ...). Nothing else is checked or changed.
SourceEndpoints source_endpoints(std::string_view base);

struct WindowsUpdateRequest {
  // The release source of the settings (the built-in one unless the user
  // chose a custom source).
  SourceEndpoints endpoints;
  // The built-in update host base address (empty for a launch context).
  std::string update_host_base_url;
  // The settings' installRoot, or the root the command was asked for.
  std::string install_root;
  // The command was asked for `install_root`: a finished install saves the
  // root it used as the settings' one.
  bool install_root_chosen = false;
  // The settings' disableMorvaSelfUpdates (for a historical install, the
  // switch it asks for): launching the managed app first switches its own
  // updater off, and a copy an install leaves running starts with it off.
  bool disable_self_updates = false;
  // "portable" when the settings ask for it, otherwise "msix".
  std::string install_mode = "msix";
  // How curl reaches the network, from the settings' proxy mode.
  morva_win_engine::NetworkProxy proxy;
};

// The endpoints of the settings' release source: `builtin` for every source
// but a custom one; a custom address is checked, normalised and cut back to
// the source's base (a trailing "/latest/..." file name removed). A blank
// custom address, or one that leaves nothing, gives the endpoints of
// `builtin_base`. Fails with an engine error carrying the rejection text.
Expected<SourceEndpoints, AppError> windows_source_endpoints(const AppSettings& settings, std::string_view builtin_base,
                                                             const SourceEndpoints& builtin);

// "portable" when the settings say exactly that, otherwise "msix".
std::string windows_install_mode(const AppSettings& settings);

// The proxy route of the settings; a custom proxy that does not pass the
// check fails with an engine error carrying the rejection text.
Expected<morva_win_engine::NetworkProxy, AppError> windows_update_proxy(const AppSettings& settings);

// win_x64 for "x64", "amd64", "x86_64"; win_arm64 for "arm64", "aarch64"
// (white space around and ASCII case ignored); win for anything else.
const std::string& package_url_for_architecture(const SourceEndpoints& endpoints,
                                                const std::optional<std::string>& architecture);

}  // namespace morva
