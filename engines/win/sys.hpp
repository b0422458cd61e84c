#pragma once
// Finding the installed managed app (a registered MSIX package, or a
// portable copy in a folder) and launching it with the manager's arguments.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"
#include "engines/win/msix/installed.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "platform/app_activation.hpp"

namespace morva_win_engine {

using morva_engine::Command;

using morva::Expected;

// The name the managed app's own package.json carries.
inline constexpr std::string_view kMorvaPackageName = "tavren-morva-electron";
// The version of a portable copy without a manifest, until its own is read.
inline constexpr std::string_view kUnknownPortableVersion = "0.0.0.0";

// ---- finding the installed app ----------------------------------------------------

// The portable copy of the managed app in `root`, or none (no entry
// executable, another package identity, a foreign package name). Never
// fails; the reasons for a refusal are logged at debug level.
std::optional<InstalledWindowsMorva> detect_windows_install(const std::filesystem::path& root);

// The newest registered MSIX package of the managed app, or when there is
// none (or PowerShell cannot tell) the portable copy in `install_root`.
// Never fails.
std::optional<InstalledWindowsMorva> find_installed_msix(const std::filesystem::path& install_root,
                                                         morva::Clock& clock = morva::system_clock());

// The full name of the newest registered package, or none.
Expected<std::optional<std::string>, EngineError> registered_package_full_name(
    morva::Clock& clock = morva::system_clock());

// ---- launching ------------------------------------------------------------------

inline constexpr std::string_view kLaunchLanguageArg = "--lang=zh-CN";
inline constexpr std::string_view kUpdaterSwitch = "MORVA_SPARKLE_ENABLED";
inline constexpr std::chrono::milliseconds kLaunchLiveness{3000};

struct LaunchOptions {
  // "--proxy-pac-url=" with this text; absent: no such argument.
  std::optional<std::string> proxy_pac_url;
  // Present: start with the DevTools endpoint on 127.0.0.1 at this port.
  std::optional<uint16_t> remote_debugging_port;
  // Keep the managed app's own updater off.
  bool disable_updater = false;
};

// The arguments of a launch with a debugging port: address, port, language
// and, when given (also empty), the PAC URL.
std::vector<std::string> managed_app_launch_args(uint16_t port, const std::optional<std::string>& pac_url);

// The arguments of a launch with these options.
std::vector<std::string> launch_arguments(const LaunchOptions& options);

// How a portable copy's entry executable is started: without a console
// window, with the arguments of the options and, when the updater is to stay
// off, MORVA_SPARKLE_ENABLED=false added to the inherited environment.
Command portable_launch_command(const std::filesystem::path& executable, const LaunchOptions& options);

// Starts the installed copy: a portable one as a child that must still run
// 3 s later, an MSIX one through the system's activation of packaged apps.
Expected<void, EngineError> launch_morva_app(
    const InstalledWindowsMorva& installed, LaunchOptions options,
    morva::platform::PackagedAppActivator& activator = morva::platform::system_app_activator(),
    morva::Clock& clock = morva::system_clock());

// Activates the registered package of `installed` with one argument text.
Expected<void, EngineError> activate_msix_app(
    const InstalledWindowsMorva& installed, std::string_view arguments,
    morva::platform::PackagedAppActivator& activator = morva::platform::system_app_activator(),
    morva::Clock& clock = morva::system_clock());

// "http://127.0.0.1:{port}/proxy.pac" once the interface-language proxy has
// started, else the empty text. The first call starts the proxy.
std::string i18n_proxy_pac_url(I18nProxy& proxy);

}  // namespace morva_win_engine
