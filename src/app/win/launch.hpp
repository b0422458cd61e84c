#pragma once
// Starting the installed managed app on Windows: plainly (the interface
// language and the language proxy's PAC address, no debugging port), or
// with the user's theme through theme orchestration; and restarting it.
//
// Launching is no operation of the operation lock, so it runs beside most
// operations; it is refused only while an install replaces the app's files
// (the phases committing and finishing), when starting or closing the app
// could break the swap.
#include <string_view>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "engines/win/sys.hpp"
#include "platform/app_activation.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kNothingToOpen = "没有可打开的 Morva";
inline constexpr uint64_t kRestartCloseGraceSecs = 30;
inline constexpr std::chrono::seconds kRestartPause{2};

// The launch with the selected theme, which theme orchestration provides.
class ThemedLaunch {
 public:
  virtual ~ThemedLaunch() = default;
  // True when the managed app now runs with the theme the settings select;
  // false when there is none or the themed road failed (logged), and the
  // caller launches plainly. Never fails.
  virtual bool themed_launch(const AppSettings& settings) = 0;
};

// Until themes can be applied: every launch is plain.
class PlainLaunchOnly final : public ThemedLaunch {
 public:
  bool themed_launch(const AppSettings& settings) override;
};

// What starting and stopping the app reaches of the system: the activation
// of packaged apps, and the clock of every wait (a launched copy's first
// seconds, closing a running one, the pause before a restart).
struct AppLauncher {
  platform::PackagedAppActivator* activator = &platform::system_app_activator();
  Clock* clock = &system_clock();
};

// What every plain start of the app carries: the language proxy's PAC
// address (the first read starts the proxy; empty when it did not start, or
// without a proxy) and the request's updater switch; no debugging port.
morva_win_engine::LaunchOptions plain_launch_options(const WindowsUpdateRequest& request,
                                                     morva_win_engine::I18nProxy* proxy);

// OperationBusy while an operation is committing or finishing.
Expected<void, AppError> refuse_during_install_swap(const OperationLock& lock);

// The plain launch of the install found for the request's root and the
// managed records. With the self-update block on, the block is renewed in
// the user environment first; its failure starts nothing.
Expected<void, AppError> launch_morva_windows(const WindowsUpdateRequest& request, InstallProbe& probe,
                                              morva_win_engine::I18nProxy& proxy, const AppLauncher& launcher);

// Closes the running copy (30 s grace, then a 2 s pause) and launches it
// plainly from the saved settings; a copy that does not run is just
// launched.
Expected<void, AppError> plain_restart_morva(InstallProbe& probe, morva_win_engine::I18nProxy& proxy,
                                             const AppLauncher& launcher, const OperationLock& lock);

}  // namespace morva
