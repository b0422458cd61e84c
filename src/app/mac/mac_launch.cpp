/*
 * Opens the detected copy of the app through the system's open, and restarts it by closing what
 * runs first. A restart asks the copy's processes to close, polls until they are gone or the grace
 * is used up, ends the rest, pauses and then goes through the same launch. A failure on the way
 * returns before anything is started.
 */
#include "src/app/mac/mac_launch.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "engines/common/process.hpp"
#include "engines/mac/probes.hpp"
#include "engines/win/sys.hpp"
#include "platform/macos_programs.hpp"
#include "platform/process_control.hpp"
#include "src/app/mac/mac_install.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToOpen = "没有可打开的 Morva";

Expected<InstalledMacMorva, AppError> installed_copy() {
  auto installed = detect_mac_install();
  if (!installed) return std::unexpected(AppError::engine(std::string(kNothingToOpen)));
  return std::move(*installed);
}

AppError close_failed(std::string_view why) { return AppError::engine(fmt::format("退出 Morva 失败: {}", why)); }

// Asks every process of the copy to close, and ends those still running
// after the grace.
Expected<void, AppError> close_running_copy(const fs::path& app, Clock& clock, const MacRestartTimings& timings) {
  // A process that cannot be opened is skipped and a failed request is ignored; the polling below
  // decides whether the copy has closed.
  for (const uint32_t pid : morva_mac_engine::app_process_ids(app))
    if (auto handle = platform::ProcessHandle::open(pid)) (void)platform::request_close(*handle);
  // The wait adds up the requested sleeps, not measured time: 30,000 ms in steps of 200 ms gives
  // up to 150 looks. close_poll must be above zero, or the grace would never run out.
  for (auto waited = std::chrono::milliseconds{0}; waited < timings.close_grace; waited += timings.close_poll) {
    if (!morva_mac_engine::is_app_running(app)) return {};
    clock.sleep_for(timings.close_poll);
  }
  // The processes are listed afresh, so a copy that closed during the last sleep leaves nothing to
  // end and counts as closed.
  for (const uint32_t pid : morva_mac_engine::app_process_ids(app)) {
    auto handle = platform::ProcessHandle::open(pid);
    if (!handle) continue;  // it has ended meanwhile
    if (auto ended = platform::terminate_process(*handle, 1); !ended)
      return std::unexpected(close_failed(ended.error()));
  }
  return {};
}

}  // namespace

// Nothing is stopped or written before the refusal, so a plain restart can follow it.
Expected<void, AppError> PlainRestartOnly::themed_restart(const AppSettings& /*settings*/) {
  return std::unexpected(AppError::internal("themed restart is not available in this build"));
}

std::vector<std::string> mac_open_arguments(const std::string& bundle, const std::string& pac_url) {
  // The order matters: open hands everything after "--args" to the app, and "-n" asks for a new
  // instance even if one is running.
  return {"-n", "-a", bundle, "--args", "--lang=zh-CN", "--proxy-pac-url=" + pac_url};
}

Expected<void, AppError> launch_morva_macos(morva_win_engine::I18nProxy& proxy) {
  const InstalledMacMorva installed = TRY(installed_copy());
  const AppSettings settings = load_settings().settings;
  if (settings.disable_morva_self_updates) TRY(set_morva_sparkle_env(true));
  LOG_INFO(kMacUpdateLogTarget, "macOS launch Morva path={}", installed.path);
  morva_engine::Command command;
  command.program = platform::macos_program(kMacOpen);
  command.args = mac_open_arguments(installed.path, morva_win_engine::i18n_proxy_pac_url(proxy));
  if (settings.disable_morva_self_updates) command.env.emplace_back("MORVA_SPARKLE_ENABLED", "false");
  // Started and let go at once: the exit of open is never looked at.
  auto started = morva_engine::spawn_and_watch_liveness(command, std::chrono::milliseconds{0});
  if (!started) {
    // The system's own text is preferred; the error's general description fills in when that is
    // empty.
    const std::string error = started.error().os_text.empty() ? started.error().to_string() : started.error().os_text;
    LOG_WARN(kMacUpdateLogTarget, "macOS launch Morva failed error={}", error);
    return std::unexpected(AppError::engine(fmt::format("打开 Morva 失败: {}", error)));
  }
  return {};
}

Expected<void, AppError> plain_restart_morva_macos(morva_win_engine::I18nProxy& proxy, Clock& clock,
                                                   const MacRestartTimings& timings) {
  const InstalledMacMorva installed = TRY(installed_copy());
  const fs::path app(installed.path);
  if (morva_mac_engine::is_app_running(app)) {
    TRY(close_running_copy(app, clock, timings));
    // Only a copy that was running costs the pause; otherwise the launch follows at once.
    clock.sleep_for(timings.pause);
  }
  // The launch detects the copy again, so it opens what is found after the close.
  return launch_morva_macos(proxy);
}

}  // namespace morva
