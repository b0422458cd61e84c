#pragma once
// A staged, verified MSIX package installed as a portable copy: the
// engine unpacks and swaps it into the install folder while the install
// journal follows each step; then the install is recorded, a superseded
// MSIX registration removed, and the result built for the interface. Every
// portable route of an install ends here.
#include <optional>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "engines/win/msix/installed.hpp"
#include "engines/win/msix/msix_sideload.hpp"
#include "engines/win/portable/portable.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "engines/win/reports.hpp"
#include "src/app/win/install_context.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/self_update_policy.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The system's side of an install: finding and watching installs, the
// portable copy's surroundings, the sideload's, the language proxy a copy
// left running is started with, and the clocks of the PowerShell runs and
// of the health check's windows.
struct WinInstallHost {
  InstallProbe* probe = nullptr;
  morva_win_engine::PortableHost portable;
  // None: a copy left running gets an empty PAC address.
  morva_win_engine::I18nProxy* language_proxy = nullptr;
  morva_win_engine::SideloadEnvironment sideload;
  Clock* clock = &system_clock();
  Clock* wait_clock = &system_clock();
};

// The host of this program's installs, over `probe` and the language proxy.
WinInstallHost windows_install_host(InstallProbe& probe, morva_win_engine::I18nProxy* language_proxy = nullptr);

// Blocking. Reads from `context` the request, the stage (moved into the
// result), `previous`, the reporters, the policy and the hook, and what the
// steps before left: `sideload`, the failed sideload that led here, and
// `health`, the failed health check of a sideload that succeeded (both
// moved into the result). `was_running` leaves the new copy running after
// its health check, started as a plain launch of the request would start it
// (the PAC address, the request's updater switch). A policy transaction
// still in `slot` is of a deployment whose outcome Windows could not tell:
// once the new copy is in place it is committed (the install the policy was
// asked for stands), before the install journal is finished; when the
// install fails it stays in the slot.
Expected<WinPerformResult, AppError> install_portable_windows(InstallContext& context);

// Logs "Windows perform success action={} installed_version={}".
void log_perform_success(WinInstallRoute route,
                         const std::optional<morva_win_engine::InstalledWindowsMorva>& installed);

}  // namespace morva
