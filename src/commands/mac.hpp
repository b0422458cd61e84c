#pragma once
// The macOS commands. Each reads its arguments first. Status, adopt, adopt
// by path and the existing-install picker then look at the state's host;
// the others carry their macOS flow in the macOS build alone and answer
// unsupported_platform in any other without reading any state; pause,
// cancel and discard of a download have no macOS flow on any host.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "src/app/mac/mac_jobs.hpp"
#include "src/app/mac/mac_launch.hpp"
#include "src/app/mac/mac_records.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/win/launch.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"
#include "src/core/runtime.hpp"

namespace morva {

class AppHandle;
class ManagerState;

// The argument "expected" of mac_perform_update.
RequiredArg<MacPerformResumeExpectation> mac_perform_resume_expectation_arg();

Expected<MacInstallStatus, AppError> mac_status(ManagerState& state);
Expected<MacInstallStatus, AppError> mac_adopt(ManagerState& state);
Expected<MacInstallStatus, AppError> mac_adopt_path(ManagerState& state, std::string path);
asio::awaitable<Expected<std::optional<InstalledMacMorva>, AppError>> mac_pick_existing_install(AppHandle& app,
                                                                                                ManagerState& state);
// The folder the picker opens at: "/Applications", else "$HOME/Applications",
// else the working folder, else "/".
std::string mac_pick_start_folder();

asio::awaitable<Expected<MacPlanResponse, AppError>> mac_plan_update(MacJobs& jobs,
                                                                     std::optional<uint64_t> simulated_build);
asio::awaitable<Expected<MacStageResult, AppError>> mac_stage_update(ManagerState& state, MacJobs& jobs,
                                                                     std::optional<uint64_t> simulated_build);
asio::awaitable<Expected<MacPerformResult, AppError>> mac_perform_update(ManagerState& state, MacJobs& jobs,
                                                                         bool confirm, std::string token,
                                                                         MacPerformResumeExpectation expected);
asio::awaitable<Expected<MacInstallStatus, AppError>> mac_install(ManagerState& state, MacJobs& jobs,
                                                                  uint64_t expected_target_build,
                                                                  std::string expected_target_version);
asio::awaitable<Expected<MacUninstallResult, AppError>> mac_uninstall(ManagerState& state, MacJobs& jobs, bool confirm,
                                                                      std::string token, bool keep_morva_home);
asio::awaitable<Expected<void, AppError>> mac_launch_morva(ThemedLaunch& themed, morva_win_engine::I18nProxy& proxy);
asio::awaitable<Expected<void, AppError>> mac_restart_morva(ThemedRestart& themed, morva_win_engine::I18nProxy& proxy,
                                                            AppLauncher& launcher);
asio::awaitable<Expected<MacInstallStatus, AppError>> mac_install_historical_release(
    ManagerState& state, MacJobs& jobs, Downloads& downloads, bool confirm, std::string token, std::string release_tag,
    std::string asset_name, std::optional<std::string> local_path, std::string architecture, bool block_updates,
    std::optional<std::string> expected_current_path, std::optional<uint64_t> expected_current_build);

Expected<bool, AppError> mac_pause_download(std::string operation_id);
Expected<bool, AppError> mac_cancel_download(std::string operation_id);
Expected<void, AppError> mac_discard_download();

}  // namespace morva
