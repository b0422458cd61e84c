#pragma once
// The window's commands that adapt a call to the window's own functions:
// the window mode, the interface's error reports, and the manager's own
// update context, which leaves through the quit flow. The readiness
// handshake and confirm_quit are the window's functions themselves
// (src/app/window/readiness.hpp, quit_flow.hpp).
#include <optional>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/self_update/manager_update.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/app/window/presence.hpp"
#include "src/app/window/window_mode.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

struct FrontendErrorPayload;

// The argument "mode": "compact" or "expanded".
RequiredArg<WindowMode> window_mode_arg();
// set_window_mode: set_main_window_mode's result as JSON.
Expected<json::Json, AppError> set_window_mode_command(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                       std::optional<double> height);

// log_frontend_error: one error line; never fails.
void log_frontend_error(FrontendErrorPayload payload);

// The app's update context with what the running application adds: the
// installer hand-over, the busy probe of the operation lock, and the way
// out through the approved quit (confirm_quit). Internal
// "manager update is not configured" without a context.
Expected<ManagerUpdateContext, AppError> manager_update_context(AppHandle& app, WindowPresence& presence);

}  // namespace morva
