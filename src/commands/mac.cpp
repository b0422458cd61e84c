/*
 * Wraps the macOS work in commands. Status and adoption run straight through; the update, install
 * and uninstall commands are coroutines that take an operation guard, run a MacJobs call through
 * spawn_blocking and pass both its outcome and the guard to a complete_* function, which produces
 * the answer. The lambdas given to spawn_blocking capture the coroutine's locals by reference.
 * They stay valid because each coroutine awaits its job at once and keeps its frame until the job
 * has ended.
 */
#include "src/commands/mac.hpp"

#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/user_env.hpp"
#include "src/app/mac/mac_gate.hpp"
#include "src/app/mac/mac_install.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/commands/dialogs.hpp"
#include "src/commands/state.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPickerTitle = "选择 Morva 应用（Morva.app 或 Dorvane.app）";
constexpr std::string_view kThemeLogTarget = "morva_app_manager_lib::app::morva_theme";

// A coroutine cannot use a plain return, so a refused gate leaves through co_return. The variable
// lives inside the if, which lets one body use the macro twice, as mac_perform_update does.
#define CO_GATE(gate) \
  if (auto passed = (gate); !passed) co_return std::unexpected(std::move(passed.error()))

// With the error_code a missing or unreadable path counts as no folder instead of throwing; a link
// to a folder counts as one.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

Expected<void, AppError> require_confirm(bool confirm, std::string_view what) {
  if (confirm) return {};
  return std::unexpected(AppError::internal(std::string(what)));
}

// The adopt operations under an operation of their own (kind adopt).
template <typename Adopt>
Expected<MacInstallStatus, AppError> under_adopt_guard(ManagerState& state, Adopt adopt) {
  OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::Adopt));
  auto adopted = adopt();
  // Released whether the adoption worked or not; its error travels back in adopted.
  guard.release();
  return adopted;
}

}  // namespace

RequiredArg<MacPerformResumeExpectation> mac_perform_resume_expectation_arg() {
  return object_arg<MacPerformResumeExpectation>("expected", "MacPerformResumeExpectation",
                                                 mac_perform_resume_expectation_from_json);
}

// ---- decided by the host -------------------------------------------------------

Expected<MacInstallStatus, AppError> mac_status(ManagerState& state) {
  TRY(require_macos_host(state.host_platform));
  return mac_install_status();
}

Expected<MacInstallStatus, AppError> mac_adopt(ManagerState& state) {
  TRY(require_macos_host(state.host_platform));
  return under_adopt_guard(state, [] { return adopt_external_install_macos(); });
}

Expected<MacInstallStatus, AppError> mac_adopt_path(ManagerState& state, std::string path) {
  TRY(require_macos_host(state.host_platform));
  return under_adopt_guard(state, [&] { return adopt_selected_install_macos(path); });
}

std::string mac_pick_start_folder() {
  if (is_folder("/Applications")) return "/Applications";
  if (const auto home = platform::process_environment_variable("HOME")) {
    const fs::path applications = fs::path(*home) / "Applications";
    if (is_folder(applications)) return applications.string();
  }
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // The working folder can fail to resolve, for instance when it was deleted; the error_code turns
  // that into the root folder instead of an exception.
  if (!ec) return here.string();
  return "/";
}

asio::awaitable<Expected<std::optional<InstalledMacMorva>, AppError>> mac_pick_existing_install(AppHandle& app,
                                                                                                ManagerState& state) {
  // Refused before any dialog opens.
  CO_GATE(require_macos_host(state.host_platform));
  if (!app.dialogs) co_return std::unexpected(AppError::internal("no dialog is available"));
  const std::string start = mac_pick_start_folder();
  // Waits for the user, so it runs through spawn_blocking rather than on the coroutine. Its result
  // tells a dialog error apart from a dialog closed without a choice.
  auto pick = [&]() -> Expected<std::optional<std::string>, AppError> {
    shell::PathDialog dialog;
    dialog.kind = shell::PathDialog::Kind::File;
    dialog.title = std::string(kPickerTitle);
    dialog.start_folder = start;
    auto chosen = wait_for_pick(*app.dialogs, std::move(dialog));
    if (!chosen) return std::unexpected(AppError::internal("读取选择的应用失败: " + chosen.error()));
    if (!*chosen) return std::optional<std::string>();
    return std::optional<std::string>(text::lossy_utf8(**chosen));
  };
  auto picked = co_await spawn_blocking(pick);
  // Three layers are unwrapped in order: picked fails if the blocking run failed, *picked if the
  // dialog did, and **picked is empty if the user chose nothing. Only then may ***picked be read.
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  if (!*picked) co_return std::unexpected(std::move(picked->error()));
  if (!**picked) co_return std::optional<InstalledMacMorva>();
  auto verified = verify_selected_mac_app(***picked);
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  co_return std::optional<InstalledMacMorva>(std::move(*verified));
}

// ---- decided by the build ------------------------------------------------------

asio::awaitable<Expected<MacPlanResponse, AppError>> mac_plan_update(MacJobs& jobs,
                                                                     std::optional<uint64_t> simulated_build) {
  CO_GATE(require_macos_build());
  // Planning takes no operation guard here, unlike staging below. job_answer folds a failed
  // blocking run and the job's own error into one answer.
  auto job = [&] { return jobs.plan(simulated_build); };
  co_return job_answer(co_await spawn_blocking(job));
}

asio::awaitable<Expected<MacStageResult, AppError>> mac_stage_update(ManagerState& state, MacJobs& jobs,
                                                                     std::optional<uint64_t> simulated_build) {
  CO_GATE(require_macos_build());
  auto guard = acquire_operation_guard(state.operation_lock, OperationKind::Update);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto job = [&] { return jobs.stage(simulated_build); };
  auto end = co_await spawn_blocking(job);
  // The guard is moved into the completion together with the outcome, so it is held for the whole
  // job and must not be used here afterwards.
  co_return complete_mac_stage(std::move(end), std::move(*guard));
}

asio::awaitable<Expected<MacPerformResult, AppError>> mac_perform_update(ManagerState& state, MacJobs& jobs,
                                                                         bool confirm, std::string token,
                                                                         MacPerformResumeExpectation expected) {
  CO_GATE(require_macos_build());
  CO_GATE(require_confirm(confirm, "explicit confirmation is required before updating macOS Morva"));
  // Claims the operation the caller's token names; mac_stage_update acquires a new one instead.
  // Confirmation is tested first, so an unconfirmed call leaves the lock untouched.
  auto guard = claim_destructive_operation(state.operation_lock, token);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto job = [&] { return jobs.perform(token, expected); };
  auto end = co_await spawn_blocking(job);
  co_return complete_mac_perform(std::move(end), std::move(*guard));
}

asio::awaitable<Expected<MacInstallStatus, AppError>> mac_install(ManagerState& state, MacJobs& jobs,
                                                                  uint64_t expected_target_build,
                                                                  std::string expected_target_version) {
  CO_GATE(require_macos_build());
  auto guard = acquire_operation_guard(state.operation_lock, OperationKind::Install);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  // No token comes from the caller here, so the job gets the one of the new guard. It is copied
  // because the guard is moved away at the end.
  const std::string token = guard->token();
  auto job = [&] { return jobs.install(token, expected_target_build, expected_target_version); };
  auto end = co_await spawn_blocking(job);
  co_return complete_mac_install(std::move(end), std::move(*guard));
}

asio::awaitable<Expected<MacUninstallResult, AppError>> mac_uninstall(ManagerState& state, MacJobs& jobs, bool confirm,
                                                                      std::string token, bool keep_morva_home) {
  CO_GATE(require_macos_build());
  CO_GATE(require_confirm(confirm, "explicit confirmation is required before uninstalling macOS Morva"));
  // Follows mac_perform_update: a token that cannot be claimed ends the command before the job, so
  // nothing is removed.
  auto guard = claim_destructive_operation(state.operation_lock, token);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto job = [&] { return jobs.uninstall(token, keep_morva_home); };
  auto end = co_await spawn_blocking(job);
  co_return complete_mac_uninstall(std::move(end), std::move(*guard));
}

// Tries the themed launch first and stops there only when it reports success. A failed blocking
// run or a themed launch that did not happen leads to the plain launch, whose answer is the one
// returned; the themed error is dropped.
asio::awaitable<Expected<void, AppError>> mac_launch_morva(ThemedLaunch& themed, morva_win_engine::I18nProxy& proxy) {
  CO_GATE(require_macos_build());
  auto themed_road = [&] { return themed.themed_launch(load_settings().settings); };
  auto launched = co_await spawn_blocking(themed_road);
  if (launched && *launched) co_return Expected<void, AppError>{};
  co_return launch_morva_macos(proxy);
}

asio::awaitable<Expected<void, AppError>> mac_restart_morva(ThemedRestart& themed, morva_win_engine::I18nProxy& proxy,
                                                            AppLauncher& launcher) {
  CO_GATE(require_macos_build());
  const AppSettings settings = load_settings().settings;
  if (settings.morva_theme) {
    auto themed_road = [&] { return themed.themed_restart(settings); };
    auto restarted = job_answer(co_await spawn_blocking(themed_road));
    // A failed themed restart is logged and followed by the plain one, so the caller gets an error
    // only if the plain restart fails too.
    if (restarted) co_return restarted;
    LOG_WARN(kThemeLogTarget, "themed restart failed, falling back to plain restart: {}",
             restarted.error().to_string());
  }
  auto plain = [&] { return plain_restart_morva_macos(proxy, *launcher.clock); };
  co_return job_answer(co_await spawn_blocking(plain));
}

asio::awaitable<Expected<MacInstallStatus, AppError>> mac_install_historical_release(
    ManagerState& state, MacJobs& jobs, Downloads& downloads, bool confirm, std::string token, std::string release_tag,
    std::string asset_name, std::optional<std::string> local_path, std::string architecture, bool block_updates,
    std::optional<std::string> expected_current_path, std::optional<uint64_t> expected_current_build) {
  CO_GATE(require_macos_build());
  CO_GATE(require_confirm(confirm, "拒绝执行：macOS 历史版本安装必须带显式 confirm"));
  auto guard = claim_destructive_operation(state.operation_lock, token);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  // Read after the claim and before the job, which may change the policy. The hold passes it on so
  // the completion knows the earlier value.
  const bool previous_policy = load_settings().settings.disable_morva_self_updates;
  const MacHistoricalRequest request{std::move(release_tag),  std::move(asset_name), std::move(local_path),
                                     std::move(architecture), block_updates,         std::move(expected_current_path),
                                     expected_current_build};
  // One object handed first to the job and then to the completion; it lives in this coroutine, so
  // it outlasts both.
  MacHistoricalShared shared;
  // Entered just before the job. There is no return between this and complete_mac_historical,
  // which receives downloads in the hold; an early exit added here would skip that completion.
  downloads.enter_mac_job();
  auto job = [&] { return jobs.install_historical(token, request, shared); };
  auto end = co_await spawn_blocking(job);
  co_return complete_mac_historical(std::move(end), std::move(*guard),
                                    MacHistoricalHold{block_updates, previous_policy, shared, downloads});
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
