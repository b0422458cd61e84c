#pragma once
// The Windows install and update commands. Each answers
// unsupported_platform on any other host, and builds its request from the
// settings as they are on disk at the call.
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "shell/dialogs.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/launch.hpp"
#include "src/app/win/perform.hpp"
#include "src/app/win/portable_cleanup.hpp"
#include "src/app/win/status.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

class AppHandle;
class ManagerState;

// The whole request of the plan and staging commands: release source, then
// the settings' install root and switch, install mode and proxy route. The
// first part that the settings do not allow is the error.
Expected<WindowsUpdateRequest, AppError> windows_update_request(const ManagerState& state);

// win_status: the copy found on this machine, whether the manager installed
// it, and whether it runs.
Expected<WinStatusResponse, AppError> win_status(ManagerState& state, InstallProbe& probe);
// win_plan_update: what an update would do.
Expected<WinPlanResponse, AppError> win_plan_update(ManagerState& state, InstallProbe& probe);

// win_stage_update: stages the planned package under an operation of its
// own (kind update), without progress events.
Expected<WinStageResult, AppError> win_stage_update(ManagerState& state, InstallProbe& probe, Downloads& downloads);

// win_auto_stage_update: stages in the background when allowed; when
// another operation runs, answers the "operation-busy" result.
Expected<WinAutoStageResult, AppError> win_auto_stage_update(ManagerState& state, InstallProbe& probe,
                                                             Downloads& downloads, bool enabled, bool allow_metered);

// The arguments "expected" and "resumeKind" of win_perform_update.
RequiredArg<WinPerformExpectation> win_perform_expectation_arg();
RequiredArg<OperationResumeKind> resume_kind_arg();

// win_perform_update: on the lease of `token` (armed for an update), stages
// the package again with progress events, installs it when the confirmed
// plan still holds, and saves a given install root once the install is
// done. `confirm` must be true. The outcome is recorded for the token.
Expected<WinPerformResult, AppError> win_perform_update(AppHandle& app, ManagerState& state, InstallProbe& probe,
                                                        InstallRoute& route, Downloads& downloads, bool confirm,
                                                        std::string token, std::optional<std::string> install_root,
                                                        WinPerformExpectation expected,
                                                        OperationResumeKind resume_kind);

// win_pause_download: stops the running download of that operation and
// keeps its partial file; true when a download was paused.
Expected<bool, AppError> win_pause_download(ManagerState& state, Downloads& downloads, std::string operation_id);
// win_cancel_download: stops the running download of that operation and
// deletes its partial file; every staging running now fails "download
// cancelled". False only when the operation is not the active one or is
// past the point where it can stop.
Expected<bool, AppError> win_cancel_download(ManagerState& state, Downloads& downloads, std::string operation_id);
// win_discard_download: empties the download cache and forgets the paused
// operation. Refused while a download or an operation (other than a lease
// no command claimed) runs, here or in another manager process.
Expected<void, AppError> win_discard_download(ManagerState& state, Downloads& downloads);

// ---- install root ----

// win_default_install_root: the default root; reads no file, checks nothing.
Expected<std::string, AppError> win_default_install_root(ManagerState& state);
// win_pick_install_dir: the root proposed for the folder the user picks
// (validated, not saved); none when the dialog was cancelled.
Expected<std::optional<std::string>, AppError> win_pick_install_dir(AppHandle& app, ManagerState& state,
                                                                    InstallProbe& probe);
// win_set_install_root: validates the root and saves it, under an operation
// of its own (kind set-install-root); the saved settings.
Expected<AppSettings, AppError> win_set_install_root(ManagerState& state, InstallProbe& probe, std::string path);
// win_reset_install_root: the same with the default root.
Expected<AppSettings, AppError> win_reset_install_root(ManagerState& state, InstallProbe& probe);

// ---- launch and restart ----

// win_launch_morva: with the selected theme when one is selected and no
// operation runs, else plainly.
Expected<void, AppError> win_launch_morva(ManagerState& state, InstallProbe& probe, morva_win_engine::I18nProxy& proxy,
                                          AppLauncher& launcher, ThemedLaunch& themed);
// win_restart_morva: closes the running copy and launches it plainly.
Expected<void, AppError> win_restart_morva(ManagerState& state, InstallProbe& probe, morva_win_engine::I18nProxy& proxy,
                                           AppLauncher& launcher);

// ---- adoption ----

// win_adopt: adopts the detected copy, under an operation of its own (kind
// adopt).
Expected<WinStatusResponse, AppError> win_adopt(ManagerState& state, InstallProbe& probe);
// win_adopt_path: adopts the copy in the folder the user confirmed.
Expected<WinStatusResponse, AppError> win_adopt_path(ManagerState& state, InstallProbe& probe, std::string path);
// win_pick_existing_install: the copy in the folder the user picks, checked
// and not adopted; none when the dialog was cancelled.
Expected<std::optional<morva_win_engine::InstalledWindowsMorva>, AppError> win_pick_existing_install(
    AppHandle& app, ManagerState& state, InstallProbe& probe);

// ---- uninstall ----

// win_uninstall: on the lease of `token` (armed for an uninstall), claimed
// in the phase committing; `confirm` must be true. Records no outcome.
Expected<WinUninstallResult, AppError> win_uninstall(ManagerState& state, InstallProbe& probe, PortableCleanup& removal,
                                                     bool confirm, std::string token, bool purge_user_data);

}  // namespace morva
