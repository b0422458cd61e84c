#include "src/commands/mac.hpp"

#include "src/app/mac/mac_gate.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/commands/state.hpp"

namespace morva {

RequiredArg<MacPerformResumeExpectation> mac_perform_resume_expectation_arg() {
  return object_arg<MacPerformResumeExpectation>("expected", "MacPerformResumeExpectation",
                                                 mac_perform_resume_expectation_from_json);
}

// ---- decided by the host -------------------------------------------------------

Expected<MacInstallStatus, AppError> mac_status(ManagerState& state) {
  TRY(require_macos_host(state.host_platform));
  return std::unexpected(AppError::unsupported_platform());
}

Expected<MacInstallStatus, AppError> mac_adopt(ManagerState& state) {
  TRY(require_macos_host(state.host_platform));
  return std::unexpected(AppError::unsupported_platform());
}

Expected<MacInstallStatus, AppError> mac_adopt_path(ManagerState& state, std::string /*path*/) {
  TRY(require_macos_host(state.host_platform));
  return std::unexpected(AppError::unsupported_platform());
}

asio::awaitable<Expected<std::optional<InstalledMacMorva>, AppError>> mac_pick_existing_install(AppHandle& /*app*/,
                                                                                                ManagerState& state) {
  // Refused before any dialog opens.
  if (auto gate = require_macos_host(state.host_platform); !gate) co_return std::unexpected(std::move(gate.error()));
  co_return std::unexpected(AppError::unsupported_platform());
}

// ---- decided by the build ------------------------------------------------------

asio::awaitable<Expected<MacPlanResponse, AppError>> mac_plan_update(std::optional<uint64_t> /*simulated_build*/) {
  co_return std::unexpected(require_macos_build().error());
}

asio::awaitable<Expected<MacStageResult, AppError>> mac_stage_update(ManagerState& /*state*/,
                                                                     std::optional<uint64_t> /*simulated_build*/) {
  co_return std::unexpected(require_macos_build().error());
}

asio::awaitable<Expected<MacPerformResult, AppError>> mac_perform_update(ManagerState& /*state*/, bool /*confirm*/,
                                                                         std::string /*token*/,
                                                                         MacPerformResumeExpectation /*expected*/) {
  co_return std::unexpected(require_macos_build().error());
}

asio::awaitable<Expected<MacInstallStatus, AppError>> mac_install(ManagerState& /*state*/,
                                                                  uint64_t /*expected_target_build*/,
                                                                  std::string /*expected_target_version*/) {
  co_return std::unexpected(require_macos_build().error());
}

asio::awaitable<Expected<MacUninstallResult, AppError>> mac_uninstall(ManagerState& /*state*/, bool /*confirm*/,
                                                                      std::string /*token*/, bool /*keep_morva_home*/) {
  co_return std::unexpected(require_macos_build().error());
}

asio::awaitable<Expected<void, AppError>> mac_launch_morva(ManagerState& /*state*/) {
  co_return std::unexpected(require_macos_build().error());
}

asio::awaitable<Expected<void, AppError>> mac_restart_morva(ManagerState& /*state*/) {
  co_return std::unexpected(require_macos_build().error());
}

asio::awaitable<Expected<MacInstallStatus, AppError>> mac_install_historical_release(
    ManagerState& /*state*/, bool /*confirm*/, std::string /*token*/, std::string /*release_tag*/,
    std::string /*asset_name*/, std::optional<std::string> /*local_path*/, std::string /*architecture*/,
    bool /*block_updates*/, std::optional<std::string> /*expected_current_path*/,
    std::optional<uint64_t> /*expected_current_build*/) {
  co_return std::unexpected(require_macos_build().error());
}

// ---- without a macOS flow ------------------------------------------------------

Expected<bool, AppError> mac_pause_download(std::string /*operation_id*/) {
  return std::unexpected(AppError::unsupported_platform());
}

Expected<bool, AppError> mac_cancel_download(std::string /*operation_id*/) {
  return std::unexpected(AppError::unsupported_platform());
}

Expected<void, AppError> mac_discard_download() { return std::unexpected(AppError::unsupported_platform()); }

}  // namespace morva
