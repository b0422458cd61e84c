#pragma once
// The parts of a Windows request that come from the settings: the release
// source's addresses, the proxy route and the install mode, and the package
// address for a manifest's architecture label.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/store/win_request.hpp"
#include "src/core/errors.hpp"

namespace morva {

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
