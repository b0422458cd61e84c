#pragma once
// The quit flow: every way of asking the program to end (a window's close,
// the menu's items, the application's exit request, the interface's
// confirmation, its restart) goes through the quit policy; the event of a
// decision that is not Allow goes to the interface, or to the native
// fallback once it has failed.
#include <string_view>

#include "base/expected.hpp"
#include "src/app/ops/quit_policy.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/app/window/presence.hpp"
#include "src/core/errors.hpp"

namespace morva {

// True when the caller may let the application end now; otherwise the
// event for the decision is under way.
bool apply_quit_decision(AppHandle& app, WindowPresence& presence, const QuitDecision& decision);

// The close request of a window: true when the close may go on (exit with
// code 0 has been requested), false to prevent it.
bool on_close_requested(AppHandle& app, WindowPresence& presence, std::string_view label);
// The menu items "jxo-minimize", "jxo-close" and "jxo-quit".
void on_menu_event(AppHandle& app, WindowPresence& presence, std::string_view id);
// The exit request of the application: true to let it proceed.
bool on_exit_requested(AppHandle& app, WindowPresence& presence);

// confirm_quit: the interface's confirmation. Exits with code 0 unless an
// operation blocks, which answers operation_busy with the block's reason.
Expected<void, AppError> confirm_quit(AppHandle& app, WindowPresence& presence);

// The interface's restart of the program (after the manager's own update
// was installed): a quit the user has already asked for, so it needs no
// confirmation, but the protected steps of an operation refuse it with the
// block's reason (operation_busy) and nothing happens. Otherwise the
// downloads are cancelled, quitting is approved and the program starts anew.
Expected<void, AppError> restart_application(AppHandle& app, WindowPresence& presence);

}  // namespace morva
