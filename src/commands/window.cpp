/*
 * Backs the window commands: switching the window mode, logging errors from the frontend and
 * preparing a manager update. The update context is a copy of the app's configured one, completed
 * with an installer and with callbacks tied to the current window presence.
 */
#include "src/commands/window.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "src/app/window/quit_flow.hpp"
#include "src/commands/frontend_error_payload.hpp"
#include "src/core/log_targets.hpp"

namespace morva {
namespace {

// Keeps one log entry on one line: a, CR, LF, b goes in as 4 characters and comes out as 6, each
// break spelled as a backslash and a letter.
std::string single_line(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

class ShellInstaller final : public ManagerInstaller {
 public:
  explicit ShellInstaller(shell::InstallerHandOver* hand_over) : hand_over_(hand_over) {}
  Expected<void, std::string> hand_over(const std::filesystem::path& package, const ManagerUpdateRelease&) override {
    // The pointer is not owned and may be null; that gives an error, not a crash.
    if (!hand_over_) return std::unexpected(std::string("no installer hand-over"));
    return hand_over_->start_installer(package);
  }

 private:
  shell::InstallerHandOver* hand_over_;
};

}  // namespace

RequiredArg<WindowMode> window_mode_arg() { return enum_arg("mode", kWindowModeTexts); }

Expected<json::Json, AppError> set_window_mode_command(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                       std::optional<double> height) {
  auto result = set_main_window_mode(app, mode, width, height);
  if (!result) return std::unexpected(std::move(result.error()));
  return json::to_json(*result);
}

void log_frontend_error(FrontendErrorPayload payload) {
  LOG_ERROR(kCommandsLogTarget, "frontend error kind={} message={} stack={} component_stack={}",
            single_line(payload.kind), single_line(payload.message),
            payload.stack ? single_line(*payload.stack) : std::string("none"),
            payload.component_stack ? single_line(*payload.component_stack) : std::string("none"));
}

Expected<ManagerUpdateContext, AppError> manager_update_context(AppHandle& app, WindowPresence& presence) {
  if (!app.manager_update) return std::unexpected(AppError::internal("manager update is not configured"));
  ManagerUpdateContext context = *app.manager_update;
  // An installer already configured is kept; ShellInstaller is only the fallback.
  if (!context.installer) context.installer = std::make_shared<ShellInstaller>(app.installer);
  // Both callbacks hold references, so `app` and `presence` must outlive the context.
  context.operation_busy = [&presence] { return presence.operation_lock().is_operation_busy(); };
  context.leave = [&app, &presence] { return confirm_quit(app, presence); };
  return context;
}

}  // namespace morva
