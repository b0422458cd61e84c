#include "src/commands/win.hpp"

#include "src/app/store/settings_store.hpp"
#include "src/app/win/plan.hpp"
#include "src/app/win/request.hpp"
#include "src/commands/state.hpp"

namespace morva {

namespace {

Expected<void, AppError> require_windows(const ManagerState& state) {
  if (state.host_platform != HostPlatform::Windows) return std::unexpected(AppError::unsupported_platform());
  return {};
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

}  // namespace morva
