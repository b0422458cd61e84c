/*
 * Runs the Windows commands as short sequences: check the host, take the operation lock where the
 * work must be exclusive, build a request from the settings, then call the function that does the
 * work. TRY returns the first error, so a failed step leaves the later ones undone. Staging,
 * saving a root and adopting take a guard of their own, while performing an update and
 * uninstalling claim a lease by the caller's token. Guards are local variables, so the lock is
 * held until the command returns. Status, plan and the folder pickers take none.
 */
#include "src/commands/win.hpp"

#include <memory>

#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/dialogs.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/config_health.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/adopt.hpp"
#include "src/app/win/auto_stage.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/install_root.hpp"
#include "src/app/win/perform.hpp"
#include "src/app/win/plan.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/stage.hpp"
#include "src/app/win/staging.hpp"
#include "src/app/win/uninstall.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/commands/dialogs.hpp"
#include "src/commands/state.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace {

// Tested at run time against the state, and ahead of locks, settings files and dialogs in the
// commands, so on another host they end before changing anything.
Expected<void, AppError> require_windows(const ManagerState& state) {
  if (state.host_platform != HostPlatform::Windows) return std::unexpected(AppError::unsupported_platform());
  return {};
}

constexpr std::string_view kPickFailed = "读取选择的文件夹失败: ";
constexpr std::string_view kUninstallNeedsConfirm = "拒绝执行：Windows 卸载必须带显式 confirm";
constexpr std::string_view kPerformNeedsConfirm = "拒绝执行：Windows 更新必须带显式 confirm";

// The reporters of one perform, bound to the operation of `token`: progress
// goes to the operation and to the window as events carrying the token,
// phases to the operation (a refusal is dropped), evidence to the
// operation's record (a refusal is logged).
PerformReporters perform_reporters(shell::Window* window, OperationLock lock, std::string token) {
  // The callbacks own copies of `lock` and `token`, and are `mutable` because captured copies
  // would otherwise be const. `window` is captured as a bare pointer, so it has to outlive the
  // reporters.
  PerformReporters reporters;
  reporters.progress = [window, lock, token](const OperationProgress& progress) mutable {
    report_download_progress(window, lock, token, kDownloadProgressEvent, progress.downloaded, progress.total,
                             progress.source);
  };
  reporters.phase = [lock, token](OperationPhase phase) mutable { (void)lock.set_operation_phase(token, phase); };
  reporters.evidence = [lock, token](OperationEvidence evidence) mutable {
    // The callback returns nothing, so a failed mark can't reach the caller as an error; the
    // perform goes on without that evidence recorded.
    if (auto marked = mark_operation_evidence(lock, token, evidence); !marked)
      LOG_ERROR(kCommandsLogTarget, "failed to record Windows operation evidence: {}", marked.error().to_string());
  };
  return reporters;
}

// Shows a folder picker and waits for the user (a blocking-pool thread
// waits here): the picked path as text, none when cancelled.
Expected<std::optional<std::string>, AppError> pick_folder(AppHandle& app, std::string title) {
  if (!app.dialogs) return std::unexpected(AppError::internal(std::string(kPickFailed) + "no dialog is available"));
  shell::PathDialog dialog;
  dialog.kind = shell::PathDialog::Kind::Folder;
  dialog.title = std::move(title);
  dialog.start_folder = picker_start_dir(current_settings().install_root);
  shell::PathAnswer chosen = wait_for_pick(*app.dialogs, std::move(dialog));
  // The answer has two levels. An error in the outer one means the dialog failed; an empty inner
  // one means the user closed it, which is a normal empty result. The outer test has to come
  // first, since `*chosen` holds a value only when it passed.
  if (!chosen) return std::unexpected(AppError::internal(std::string(kPickFailed) + chosen.error()));
  if (!*chosen) return std::optional<std::string>();
  return std::optional<std::string>(text::lossy_utf8(**chosen));
}

// The body of both root commands: validated and saved under the guard.
Expected<AppSettings, AppError> set_install_root(ManagerState& state, InstallProbe& probe, std::string_view root,
                                                 bool reset) {
  TRY(require_windows(state));
  // Taken before the validation and held until return, so no other operation on this lock can
  // start between checking the root and saving it. A refused root returns from the next step with
  // the stored settings untouched.
  const OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::SetInstallRoot));
  const std::string accepted = TRY(validate_install_root(root, probe));
  // Saves the form the validator returned, not the caller's text, so the two may differ.
  AppSettings saved = TRY(save_install_root(accepted));
  // Comes after the save, so the health kept in the state reflects the settings just written.
  reload_config_health(state.config_health);
  if (reset)
    LOG_INFO(kCommandsLogTarget, "reset Windows install root path={}", accepted);
  else
    LOG_INFO(kCommandsLogTarget, "set Windows install root path={}", accepted);
  return saved;
}

}  // namespace

// The source is resolved before the proxy, so when the settings are wrong in both, the caller sees
// the source error. Takes no lock itself: a caller that needs the settings to stay put must hold
// the guard first.
Expected<WindowsUpdateRequest, AppError> windows_update_request(const ManagerState& state) {
  const AppSettings settings = load_settings().settings;
  SourceEndpoints endpoints = TRY(windows_source_endpoints(settings, state.update_base_url, state.official_endpoints));
  WindowsUpdateRequest request = windows_request_from_settings(state);
  request.endpoints = std::move(endpoints);
  request.install_mode = windows_install_mode(settings);
  request.proxy = TRY(windows_update_proxy(settings));
  return request;
}

// Builds only the settings part of the request, so a source or proxy setting that
// windows_update_request would refuse does not stop the status from being shown.
Expected<WinStatusResponse, AppError> win_status(ManagerState& state, InstallProbe& probe) {
  TRY(require_windows(state));
  return install_status(probe, windows_request_from_settings(state));
}

// Takes no operation guard, so a plan can be asked for while an update runs.
Expected<WinPlanResponse, AppError> win_plan_update(ManagerState& state, InstallProbe& probe) {
  TRY(require_windows(state));
  const WindowsUpdateRequest request = TRY(windows_update_request(state));
  return plan_windows_update(request, probe);
}

Expected<WinStageResult, AppError> win_stage_update(ManagerState& state, InstallProbe& probe, Downloads& downloads) {
  TRY(require_windows(state));
  // Comes before the request is built: set_install_root saves under the same lock, so the root
  // read here can't be changed by it during the staging.
  const OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::Update));
  const WindowsUpdateRequest request = TRY(windows_update_request(state));
  return stage_windows_update(request, probe, downloads, ignore_stage_progress);
}

Expected<WinAutoStageResult, AppError> win_auto_stage_update(ManagerState& state, InstallProbe& probe,
                                                             Downloads& downloads, bool enabled, bool allow_metered) {
  TRY(require_windows(state));
  // Declared outside the branch so that a guard taken inside it lives until the staging returns.
  // With `enabled` false it stays empty: the call below still runs, but without holding the lock.
  std::optional<OperationGuard> guard;
  if (enabled) {
    auto taken = OperationGuard::acquire(state.operation_lock, OperationKind::Update);
    if (!taken) {
      const auto kind = taken.error().kind;
      // Another operation, in this process or another, is an expected state for background work
      // and gives an ordinary result. Other lock failures are returned as errors.
      if (kind == OplockError::Kind::AlreadyRunning || kind == OplockError::Kind::HeldByOtherProcess)
        return auto_stage_busy(allow_metered);
      return std::unexpected(operation_lock_error_to_app_error(std::move(taken.error())));
    }
    guard.emplace(std::move(*taken));
  }
  const WindowsUpdateRequest request = TRY(windows_update_request(state));
  return auto_stage_windows_update(request, probe, downloads, enabled, allow_metered);
}

RequiredArg<WinPerformExpectation> win_perform_expectation_arg() {
  return object_arg<WinPerformExpectation>("expected", "WinPerformExpectation", read_win_perform_expectation);
}

// `resumeKind` is the name callers send, unlike the C++ parameter `resume_kind`; changing the text
// here changes the command's interface.
RequiredArg<OperationResumeKind> resume_kind_arg() { return enum_arg("resumeKind", kOperationResumeKindTexts); }

Expected<WinPerformResult, AppError> win_perform_update(AppHandle& app, ManagerState& state, InstallProbe& probe,
                                                        InstallRoute& route, Downloads& downloads, bool confirm,
                                                        std::string token, std::optional<std::string> install_root,
                                                        WinPerformExpectation expected,
                                                        OperationResumeKind resume_kind) {
  TRY(require_windows(state));
  // Refused before the claim, so a call without confirmation leaves the token's lease unclaimed.
  if (!confirm) return std::unexpected(AppError::internal(std::string(kPerformNeedsConfirm)));
  TerminalOperationGuard guard = TRY(claim_destructive_operation(state.operation_lock, token));
  set_guard_phase(guard, OperationPhase::Preparing);

  // The request's builders in their order, with the chosen root checked and
  // the request attached to the operation before the install mode and the
  // proxy are taken.
  const AppSettings settings = load_settings().settings;
  SourceEndpoints endpoints = TRY(windows_source_endpoints(settings, state.update_base_url, state.official_endpoints));
  WindowsUpdateRequest request = windows_request_from_settings(state);
  request.endpoints = std::move(endpoints);
  std::optional<std::string> chosen_root;
  if (install_root) {
    chosen_root = TRY(validate_install_root(*install_root, probe));
    // The validated root replaces the one from the settings for this request only; nothing is
    // saved until the install result is settled.
    request.install_root = *chosen_root;
    request.install_root_chosen = true;
  } else {
    // With no root given, the root from the settings is checked instead. `chosen_root` then stays
    // empty, and the settling step has no root to save.
    TRY(validate_configured_install_root(request.install_root, probe));
  }
  // Attaches the expectation, the validated root and the resume kind to the operation before any
  // download starts, so a paused update can be taken up with the same choices. A failure here ends
  // the command.
  TRY_MAP(state.operation_lock.attach_perform_request(token, perform_resume(expected, chosen_root, resume_kind)),
          operation_lock_error_to_app_error);
  request.install_mode = windows_install_mode(settings);
  request.proxy = TRY(windows_update_proxy(settings));

  auto performed = perform_windows_update(route, probe, downloads, request, expected,
                                          perform_reporters(app.main_window, state.operation_lock, token));
  if (!performed) {
    // Recorded before the error is moved into the return value, because its contents can't be
    // relied on after the move.
    record_operation_failure(guard, performed.error());
    // The attached request carries the same `expected` that was just found stale, so resuming the
    // paused operation would repeat an outdated plan.
    if (performed.error().kind == AppError::Kind::StaleExpectation) state.operation_lock.discard_paused_operation();
    return std::unexpected(std::move(performed.error()));
  }
  WinPerformResult result = std::move(*performed);
  settle_install_result(guard, result, chosen_root, ChosenRootKept::AfterAnyRoute, true);
  return result;
}

// No guard is acquired: the download to stop runs under an operation already, so asking for a
// second one would be refused.
Expected<bool, AppError> win_pause_download(ManagerState& state, Downloads& downloads, std::string operation_id) {
  TRY(require_windows(state));
  return pause_windows_download(state.operation_lock, downloads, operation_id);
}

Expected<bool, AppError> win_cancel_download(ManagerState& state, Downloads& downloads, std::string operation_id) {
  TRY(require_windows(state));
  return cancel_windows_download(state.operation_lock, downloads, operation_id);
}

Expected<void, AppError> win_discard_download(ManagerState& state, Downloads& downloads) {
  TRY(require_windows(state));
  return discard_windows_download(state.operation_lock, downloads);
}

Expected<std::string, AppError> win_default_install_root(ManagerState& state) {
  TRY(require_windows(state));
  return default_install_root();
}

Expected<std::optional<std::string>, AppError> win_pick_install_dir(AppHandle& app, ManagerState& state,
                                                                    InstallProbe& probe) {
  TRY(require_windows(state));
  const std::optional<std::string> picked = TRY(pick_folder(app, "选择 Morva 安装位置"));
  // Closing the dialog returns here, so the resolver below is given only a folder that was really
  // picked.
  if (!picked) return std::optional<std::string>();
  return std::optional<std::string>(TRY(resolve_picked_install_dir(*picked, probe)));
}

Expected<AppSettings, AppError> win_set_install_root(ManagerState& state, InstallProbe& probe, std::string path) {
  return set_install_root(state, probe, path, false);
}

// The temporary string from default_install_root lives until the call ends, so the string_view
// parameter stays valid throughout.
Expected<AppSettings, AppError> win_reset_install_root(ManagerState& state, InstallProbe& probe) {
  return set_install_root(state, probe, default_install_root(), true);
}

Expected<void, AppError> win_launch_morva(ManagerState& state, InstallProbe& probe, morva_win_engine::I18nProxy& proxy,
                                          AppLauncher& launcher, ThemedLaunch& themed) {
  TRY(require_windows(state));
  TRY(refuse_during_install_swap(state.operation_lock));
  const AppSettings settings = load_settings().settings;
  // The tests run left to right, so the themed launch is tried only with a theme set and no
  // operation present. If it returns false, control falls through to the plain launch.
  if (settings.morva_theme && !state.operation_lock.get_operation_snapshot() && themed.themed_launch(settings))
    return {};
  return launch_morva_windows(windows_request_from_settings(state), probe, proxy, launcher);
}

Expected<void, AppError> win_restart_morva(ManagerState& state, InstallProbe& probe, morva_win_engine::I18nProxy& proxy,
                                           AppLauncher& launcher) {
  TRY(require_windows(state));
  TRY(refuse_during_install_swap(state.operation_lock));
  return plain_restart_morva(probe, proxy, launcher, state.operation_lock);
}

Expected<WinStatusResponse, AppError> win_adopt(ManagerState& state, InstallProbe& probe) {
  TRY(require_windows(state));
  const OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::Adopt));
  return adopt_external_install_windows(probe, windows_request_from_settings(state));
}

Expected<WinStatusResponse, AppError> win_adopt_path(ManagerState& state, InstallProbe& probe, std::string path) {
  TRY(require_windows(state));
  // The guard covers both building the request and adopting, as in win_adopt; only the source of
  // the folder differs.
  const OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::Adopt));
  return adopt_selected_install_windows(probe, windows_request_from_settings(state), path);
}

Expected<std::optional<morva_win_engine::InstalledWindowsMorva>, AppError> win_pick_existing_install(
    AppHandle& app, ManagerState& state, InstallProbe& probe) {
  TRY(require_windows(state));
  const std::optional<std::string> picked = TRY(pick_folder(app, "选择已安装的 Morva 位置"));
  if (!picked) return std::optional<morva_win_engine::InstalledWindowsMorva>();
  return std::optional<morva_win_engine::InstalledWindowsMorva>(TRY(check_install_folder(probe, *picked)));
}

Expected<WinUninstallResult, AppError> win_uninstall(ManagerState& state, InstallProbe& probe, PortableCleanup& removal,
                                                     bool confirm, std::string token, bool purge_user_data) {
  TRY(require_windows(state));
  if (!confirm) return std::unexpected(AppError::internal(std::string(kUninstallNeedsConfirm)));
  // The release at the end of the command ends the lease; nothing is
  // recorded for an uninstall.
  const TerminalOperationGuard guard =
      TRY(claim_operation_with_token(state.operation_lock, std::move(token), OperationPhase::Committing));
  // The literal `true` stands for the confirmation, which was already checked above.
  return uninstall_windows(probe, removal, windows_request_from_settings(state), true, purge_user_data);
}

}  // namespace morva
