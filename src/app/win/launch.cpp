/*
 * Starts the installed app and restarts a running copy. A launch loads the provenance records,
 * uses them with the request's root to detect the install, and passes what it found to the engine
 * with the options built here. A restart finds the install path, closes a running copy, pauses,
 * checks the operation lock and then goes through the same launch. Each step that fails ends the
 * call with its error, so nothing after it runs.
 */
#include "src/app/win/launch.hpp"

#include <filesystem>

#include "base/log.hpp"
#include "engines/win/sys.hpp"
#include "engines/win/windows_process.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/install_location.hpp"
#include "src/app/win/status.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace engine = morva_win_engine;

bool PlainLaunchOnly::themed_launch(const AppSettings&) { return false; }

engine::LaunchOptions plain_launch_options(const WindowsUpdateRequest& request, engine::I18nProxy* proxy) {
  engine::LaunchOptions options;
  options.proxy_pac_url = proxy ? engine::i18n_proxy_pac_url(*proxy) : std::string();
  options.disable_updater = request.disable_self_updates;
  return options;
}

Expected<void, AppError> refuse_during_install_swap(const OperationLock& lock) {
  const auto active = lock.get_operation_snapshot();
  // Relies on the declaration order of OperationPhase: Committing and all phases declared after it
  // refuse, earlier ones pass. With no active operation the call succeeds.
  if (active && active->phase >= OperationPhase::Committing)
    return std::unexpected(operation_lock_error_to_app_error(OplockError::already_running(active->kind)));
  return {};
}

Expected<void, AppError> launch_morva_windows(const WindowsUpdateRequest& request, InstallProbe& probe,
                                              engine::I18nProxy& proxy, const AppLauncher& launcher) {
  const ProvenanceStore store = load_provenance().store;
  const auto installed = detect_install_with_records(probe, request.install_root, store.managed);
  if (!installed) return std::unexpected(failure::nothing_to_open());
  if (request.disable_self_updates) TRY(set_morva_sparkle_env(true));
  LOG_INFO(kWinUpdateLogTarget, "Windows launch Morva path={}", installed->path);

  if (auto launched = engine::launch_morva_app(*installed, plain_launch_options(request, &proxy), *launcher.activator,
                                               *launcher.clock);
      !launched)
    return std::unexpected(launched.error());
  return {};
}

Expected<void, AppError> plain_restart_morva(InstallProbe& probe, engine::I18nProxy& proxy, const AppLauncher& launcher,
                                             const OperationLock& lock) {
  // Resolved before anything is closed, so a failed lookup leaves a running copy untouched.
  const std::string path = TRY(morva_install_path(probe));
  if (is_morva_running(probe)) {
    if (auto closed =
            engine::close_install_processes(kRestartCloseGraceSecs, std::filesystem::path(path), *launcher.clock);
        !closed)
      return std::unexpected(failure::close_failed(closed.error()));
    launcher.clock->sleep_for(kRestartPause);
  }
  // An install may have begun its swap while the old copy was closing.
  TRY(refuse_during_install_swap(lock));
  // Detects the install again instead of reusing `path`, so the launch follows what is on disk
  // after the close.
  return launch_morva_windows(settings_launch_context(), probe, proxy, launcher);
}

}  // namespace morva
