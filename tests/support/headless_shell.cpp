/*
 * One object implements all the shell facilities, and the handle it owns points back at it for
 * each of them. Requests go through record(), which logs them and appends them to a list under the
 * mutex; window calls reach it through done(), which then reports success. Plain state queries
 * leave no trace in the list.
 */
#include "tests/support/headless_shell.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace morva::testing {
namespace {

constexpr const char* kLog = "morva_invoke::headless_shell";

}  // namespace

HeadlessShell::HeadlessShell() {
  // The handle keeps pointers to this object, so it must not be used after the shell is destroyed.
  handle_.main_window = this;
  handle_.dialogs = this;
  handle_.autostart = this;
  handle_.opener = this;
  handle_.process = this;
  handle_.installer = this;
}

std::vector<std::string> HeadlessShell::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Takes the mutex itself, so callers must not hold it. The text is logged first because the push
// moves it away.
void HeadlessShell::record(std::string request) {
  LOG_INFO(kLog, "headless shell {}", request);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

shell::WindowResult HeadlessShell::emit(std::string_view event, std::string payload_json) {
  return done(fmt::format("emit {} {}", event, payload_json));
}

shell::WindowResult HeadlessShell::eval_script(std::string script) { return done("eval " + script); }

shell::WindowResult HeadlessShell::set_min_size(std::optional<shell::LogicalExtent> size) {
  return done(size ? fmt::format("min-size {}x{}", size->width, size->height) : std::string("min-size none"));
}

shell::WindowResult HeadlessShell::set_size(shell::LogicalExtent size) {
  return done(fmt::format("size {}x{}", size.width, size.height));
}

shell::WindowResult HeadlessShell::set_resizable(bool resizable) {
  return done(fmt::format("resizable {}", resizable));
}

shell::WindowResult HeadlessShell::set_shadow(bool shadow) { return done(fmt::format("shadow {}", shadow)); }

shell::WindowResult HeadlessShell::set_position(shell::Point position) {
  return done(fmt::format("position {},{}", position.x, position.y));
}

// The callback runs before this returns and with no lock held, so it may call the shell again. An
// empty callback is skipped.
void HeadlessShell::show_message(shell::MessageDialog dialog, std::function<void(bool accepted)> on_closed) {
  record("dialog " + dialog.message);
  if (on_closed) on_closed(false);
}

void HeadlessShell::pick_path(shell::PathDialog dialog, std::function<void(shell::PathAnswer answer)> on_closed) {
  record("pick " + dialog.title);
  // An empty optional stands for a cancelled pick.
  if (on_closed) on_closed(std::optional<std::string>());
}

Expected<bool, std::string> HeadlessShell::is_enabled() {
  std::lock_guard lock(mutex_);
  return autostart_;
}

Expected<void, std::string> HeadlessShell::enable() {
  // Recorded before the lock below is taken: std::mutex is not recursive, and record() locks the
  // same one.
  record("autostart on");
  std::lock_guard lock(mutex_);
  autostart_ = true;
  return {};
}

Expected<void, std::string> HeadlessShell::disable() {
  record("autostart off");
  std::lock_guard lock(mutex_);
  autostart_ = false;
  return {};
}

Expected<void, std::string> HeadlessShell::open(const std::string& target) {
  record("open " + target);
  return {};
}

Expected<void, std::string> HeadlessShell::start_installer(const std::filesystem::path& package) {
  record("installer " + package.string());
  return {};
}

void HeadlessShell::request_exit(int code) { record(fmt::format("exit {}", code)); }

void HeadlessShell::request_restart() { record("restart"); }

}  // namespace morva::testing
