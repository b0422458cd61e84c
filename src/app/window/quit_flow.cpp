/*
 * Turns each request to end the program into a decision and carries it out. Window close, menu
 * quit and application exit ask the quit policy without assuming the user's consent, then hand the
 * result to apply_quit_decision, which lets the caller go on or sends an event towards the
 * interface. The interface's own confirmation and restart go through approve_asked_quit instead,
 * where only a block refuses. Approval is recorded in WindowPresence before the exit or restart is
 * requested, so an exit request that comes after it finds quitting already approved.
 */
#include "src/app/window/quit_flow.hpp"

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/window/readiness.hpp"
#include "src/core/log_targets.hpp"

namespace morva {
namespace {

// "phase={} reason_code={} kind={} reason={}" of a block.
std::string block_fields(const QuitBlock& block) {
  return fmt::format("phase={} reason_code={} kind={} reason={}", to_string(block.phase), block.reason_code,
                     optional_kind_log_form(block.kind), block.reason);
}

void exit_with_zero(AppHandle& app) {
  if (app.process) app.process->request_exit(0);
}

// A quit the user asked for in so many words, with confirmClose read afresh:
// none when it was approved (the downloads are told to stop), else the
// block that refuses it.
std::optional<QuitBlock> approve_asked_quit(WindowPresence& presence) {
  const bool confirm_close = load_settings().settings.confirm_close;
  const QuitDecision decision = presence.decide_asked_quit(confirm_close);
  // Allow and Confirm both count as approval here, because the request is itself the user's
  // confirmation. Only a block stops it, and then this function has approved nothing.
  if (const auto* block = std::get_if<QuitBlock>(&decision)) return *block;
  presence.cancel_downloads_and_approve_quit();
  return std::nullopt;
}

}  // namespace

bool apply_quit_decision(AppHandle& app, WindowPresence& presence, const QuitDecision& decision) {
  if (std::holds_alternative<QuitAllow>(decision)) return true;
  // Confirm answers false for now; the user's answer arrives later through confirm_quit or the
  // native dialog, and those approve the quit themselves.
  if (std::holds_alternative<QuitConfirm>(decision)) {
    dispatch_shell_event(app, presence, confirm_quit_event());
    return false;
  }
  LOG_WARN(kShellLogTarget, "quit blocked {}", block_fields(std::get<QuitBlock>(decision)));
  dispatch_shell_event(app, presence, quit_blocked_event(decision));
  return false;
}

bool on_close_requested(AppHandle& app, WindowPresence& presence, std::string_view label) {
  LOG_INFO(kShellLogTarget, "window close requested label={}", label);
  if (!apply_quit_decision(app, presence, presence.quit_policy(false))) return false;
  exit_with_zero(app);
  return true;
}

void on_menu_event(AppHandle& app, WindowPresence& presence, std::string_view id) {
  if (id == "jxo-minimize") {
    LOG_INFO(kShellLogTarget, "menu minimize requested id=jxo-minimize");
    if (!app.main_window) {
      LOG_ERROR(kShellLogTarget, "menu minimize failed error=window-missing");
    } else if (auto done = app.main_window->minimize(); !done) {
      LOG_WARN(kShellLogTarget, "menu minimize failed error={}", done.error());
      request_main_attention(app, "menu-minimize-failed");
    }
  } else if (id == "jxo-close") {
    LOG_INFO(kShellLogTarget, "menu close requested id=jxo-close");
    // This branch only asks the window to close and does not consult the quit policy itself,
    // unlike the quit item below.
    if (!app.main_window) {
      LOG_ERROR(kShellLogTarget, "menu close failed error=window-missing");
    } else if (auto done = app.main_window->request_close(); !done) {
      LOG_WARN(kShellLogTarget, "menu close failed error={}", done.error());
      request_main_attention(app, "menu-close-failed");
    }
  } else if (id == "jxo-quit") {
    LOG_INFO(kShellLogTarget, "menu quit requested id=jxo-quit");
    if (apply_quit_decision(app, presence, presence.quit_policy(false))) exit_with_zero(app);
  }
}

bool on_exit_requested(AppHandle& app, WindowPresence& presence) {
  LOG_INFO(kShellLogTarget, "application exit requested");
  return apply_quit_decision(app, presence, presence.quit_policy(false));
}

Expected<void, AppError> confirm_quit(AppHandle& app, WindowPresence& presence) {
  if (const std::optional<QuitBlock> block = approve_asked_quit(presence)) {
    LOG_WARN(kCommandsLogTarget, "confirm_quit blocked {}", block_fields(*block));
    dispatch_shell_event(app, presence, quit_blocked_event(*block));
    return std::unexpected(AppError::operation_busy(block->reason));
  }
  exit_with_zero(app);
  return {};
}

Expected<void, AppError> restart_application(AppHandle& app, WindowPresence& presence) {
  LOG_INFO(kShellLogTarget, "process restart requested");
  // Checked before approve_asked_quit, so that a program that cannot restart neither cancels its
  // downloads nor ends up with quitting approved.
  if (!app.process) return std::unexpected(AppError::internal("process restart: unavailable"));
  if (const std::optional<QuitBlock> block = approve_asked_quit(presence)) {
    LOG_WARN(kShellLogTarget, "process restart blocked {}", block_fields(*block));
    // No shell event is sent here, unlike in confirm_quit: the caller learns the reason from the
    // error alone.
    return std::unexpected(AppError::operation_busy(block->reason));
  }
  app.process->request_restart();
  return {};
}

}  // namespace morva
