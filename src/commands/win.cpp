#include "src/commands/win.hpp"

#include "base/log.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/auto_stage.hpp"
#include "src/app/win/plan.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/stage.hpp"
#include "src/app/win/staging.hpp"
#include "src/commands/state.hpp"
#include "src/core/download_flags.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace {

Expected<void, AppError> require_windows(const ManagerState& state) {
  if (state.host_platform != HostPlatform::Windows) return std::unexpected(AppError::unsupported_platform());
  return {};
}

// The active operation has this token and may still stop its download.
bool may_stop_download(OperationLock& lock, std::string_view token) {
  const auto snapshot = lock.get_operation_snapshot();
  return snapshot && !token.empty() && snapshot->id == token && snapshot->phase <= OperationPhase::Applying;
}

}  // namespace

Expected<WindowsUpdateRequest, AppError> windows_update_request(const ManagerState& state) {
  const AppSettings settings = load_settings().settings;
  SourceEndpoints endpoints = TRY(windows_source_endpoints(settings, state.update_base_url, state.official_endpoints));
  WindowsUpdateRequest request = windows_request_from_settings(state);
  request.endpoints = std::move(endpoints);
  request.install_mode = windows_install_mode(settings);
  request.proxy = TRY(windows_update_proxy(settings));
  return request;
}

Expected<WinStatusResponse, AppError> win_status(ManagerState& state, InstallProbe& probe) {
  TRY(require_windows(state));
  return install_status(probe, windows_request_from_settings(state));
}

Expected<WinPlanResponse, AppError> win_plan_update(ManagerState& state, InstallProbe& probe) {
  TRY(require_windows(state));
  const WindowsUpdateRequest request = TRY(windows_update_request(state));
  return plan_windows_update(request, probe);
}

Expected<WinStageResult, AppError> win_stage_update(ManagerState& state, InstallProbe& probe) {
  TRY(require_windows(state));
  const OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::Update));
  const WindowsUpdateRequest request = TRY(windows_update_request(state));
  return stage_windows_update(request, probe, ignore_stage_progress);
}

Expected<WinAutoStageResult, AppError> win_auto_stage_update(ManagerState& state, InstallProbe& probe, bool enabled,
                                                             bool allow_metered) {
  TRY(require_windows(state));
  std::optional<OperationGuard> guard;
  if (enabled) {
    auto taken = OperationGuard::acquire(state.operation_lock, OperationKind::Update);
    if (!taken) {
      const auto kind = taken.error().kind;
      if (kind == OplockError::Kind::AlreadyRunning || kind == OplockError::Kind::HeldByOtherProcess)
        return auto_stage_busy(allow_metered);
      return std::unexpected(operation_lock_error_to_app_error(std::move(taken.error())));
    }
    guard.emplace(std::move(*taken));
  }
  const WindowsUpdateRequest request = TRY(windows_update_request(state));
  return auto_stage_windows_update(request, probe, enabled, allow_metered);
}

Expected<bool, AppError> win_pause_download(ManagerState& state, std::string operation_id) {
  TRY(require_windows(state));
  return state.operation_lock.pause_operation_download(operation_id, [] {
    const bool requested = morva_win_engine::pause_active_download();
    LOG_INFO(kWinUpdateLogTarget, "Windows pause download requested={}", requested);
    return requested;
  });
}

Expected<bool, AppError> win_cancel_download(ManagerState& state, std::string operation_id) {
  TRY(require_windows(state));
  if (!may_stop_download(state.operation_lock, operation_id)) return false;
  windows_download_cancel_flag.exchange(true);
  const bool requested = morva_win_engine::cancel_active_download();
  LOG_INFO(kWinUpdateLogTarget, "Windows cancel download requested={}", requested);
  state.operation_lock.cancel_operation_download(operation_id);
  return true;
}

Expected<void, AppError> win_discard_download(ManagerState& state) {
  TRY(require_windows(state));
  {
    // Under the lock's state: no operation starts while the cache goes.
    auto hold = state.operation_lock.hold();
    if (hold.unusable()) return std::unexpected(AppError::operation_busy("operation mutex poisoned"));
    if (const ActiveOperation* active = hold.active(); active && !active->is_unclaimed_lease())
      return std::unexpected(AppError::operation_busy(busy_operation_message(active->phase, active->kind)));
    if (windows_download_scopes.load() != 0)
      return std::unexpected(AppError::operation_busy(busy_operation_message(OperationPhase::Downloading, {})));
    if (hold.probe_lock_file_held_elsewhere())
      return std::unexpected(operation_lock_error_to_app_error(OplockError::held_by_other_process()));
    windows_download_cancel_flag.exchange(false);
    if (auto discarded = discard_download_cache(); !discarded)
      return std::unexpected(AppError::engine("清理下载缓存失败: " + discarded.error().message()));
  }
  LOG_INFO(kWinUpdateLogTarget, "Windows discard download cache");
  state.operation_lock.discard_paused_operation();
  return {};
}

}  // namespace morva
