#pragma once
// The shell's side of the program: the readiness handshake with the page in
// the main window, the presentation of that window, the quit flow, and the
// small commands that reach the desktop (start at sign-in, opening addresses
// and folders, the interface's error reports).
//
// Readiness: every page load starts a generation with a random token that
// is injected into the page; the page answers frontend_ready or
// frontend_failed with both, and an answer of an older page is refused. No
// answer within ten seconds counts as failed. The window is shown by the
// first restore after that.
//
// Shell events ("app://confirm-quit", "app://quit-blocked") go to a ready
// interface at once, wait in a small queue while it loads, and become native
// dialogs, one at a time, once it has failed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/window/shell.hpp"
#include "src/app/window/window_mode.hpp"
#include "src/commands/state.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

struct FrontendErrorPayload;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Morva App Manager";
inline constexpr std::string_view kStaleReadinessText = "stale frontend readiness token";
inline constexpr std::string_view kStaleFailureText = "stale frontend failure token";
inline constexpr std::string_view kConfirmQuitEvent = "app://confirm-quit";
inline constexpr std::string_view kQuitBlockedEvent = "app://quit-blocked";

// --- readiness and presentation --------------------------------------------------

// The interface language for log lines: "zh-CN", "zh-TW", "pt-BR", "ja", "ko",
// "fr", "de", "es", "ru", "ar", else "en".
std::string normalize_frontend_lang(std::string_view lang);

// The script that hands the page its readiness object
// {"generation": n, "token": "..."}.
std::string frontend_readiness_script(std::string_view token, uint64_t generation);

enum class PageLoadEvent { Started, Finished };

// The page-load handler of the web views; only the one labelled "main"
// counts. Started begins a generation and its readiness wait; Finished
// injects the token.
void on_page_load(AppHandle& app, ManagerState& state, std::string_view webview_label, PageLoadEvent event);

// Fails with the plain text "stale frontend readiness token".
Expected<void, std::string> frontend_ready(AppHandle& app, ManagerState& state, std::string lang, uint64_t generation,
                                           std::string token);
// Fails with the plain text "stale frontend failure token".
Expected<void, std::string> frontend_failed(AppHandle& app, ManagerState& state, uint64_t generation,
                                            std::string token);
// The readiness wait of one generation: sleeps ten seconds on the app's
// clock, then marks the interface failed unless it answered or the page was
// reloaded. Runs on the blocking pool.
void frontend_ready_timeout(AppHandle& app, ManagerState& state, uint64_t generation);

// Unminimise, show and focus the main window (deferred until the web-view
// safety gate completed); asks for attention when it did not end up focused.
void restore_main_window(AppHandle& app, ManagerState& state, std::string_view reason);
void request_main_attention(AppHandle& app, std::string_view reason);

// Emit now, show natively, or queue.
void dispatch_shell_event(AppHandle& app, ManagerState& state, ShellEvent event);
// A native dialog closed and the program stays: the next waiting event.
void finish_native_fallback(AppHandle& app, ManagerState& state);
void emit_shell_event(AppHandle& app, const ShellEvent& event);
// Shows the event's native dialog without waiting for the answer.
void show_native_shell_fallback(AppHandle& app, ManagerState& state, ShellEvent event);

// --- the quit flow ------------------------------------------------------------------

// Allow once quitting was approved, else the quit policy with confirmClose
// read afresh.
QuitDecision quit_policy(ManagerState& state, bool accept_confirm);
// True when the caller may let the application end now; otherwise the
// event for the decision is under way.
bool apply_quit_decision(AppHandle& app, ManagerState& state, const QuitDecision& decision);

// The close request of a window: true when the close may go on (exit with
// code 0 has been requested), false to prevent it.
bool on_close_requested(AppHandle& app, ManagerState& state, std::string_view label);
// The menu items "jxo-minimize", "jxo-close" and "jxo-quit".
void on_menu_event(AppHandle& app, ManagerState& state, std::string_view id);
// The exit request of the application: true to let it proceed.
bool on_exit_requested(AppHandle& app, ManagerState& state);

// confirm_quit: the interface's confirmation. Exits with code 0 unless an
// operation blocks, which answers operation_busy with the block's reason.
Expected<void, AppError> confirm_quit(AppHandle& app, ManagerState& state);

// The interface's restart of the program (after the manager's own update
// was installed): a quit the user has already asked for, so it needs no
// confirmation, but the protected steps of an operation refuse it with the
// block's reason (operation_busy) and nothing happens. Otherwise the
// downloads are cancelled, quitting is approved and the program starts anew.
Expected<void, AppError> restart_application(AppHandle& app, ManagerState& state);

// --- desktop utilities ----------------------------------------------------------

Expected<bool, AppError> get_autostart(AppHandle& app);
Expected<void, AppError> set_autostart(AppHandle& app, bool enabled);

// The checks of open_url on the text: the refusal message, or none.
std::optional<std::string_view> open_url_refusal(std::string_view url);
Expected<void, AppError> open_url(AppHandle& app, std::string url);
Expected<void, AppError> open_logs_dir(AppHandle& app);
Expected<void, AppError> open_morva_home(AppHandle& app);

// One error line; never fails.
void log_frontend_error(FrontendErrorPayload payload);

// set_window_mode on the app's main window.
// The argument "mode": "compact" or "expanded".
RequiredArg<WindowMode> window_mode_arg();
// set_window_mode: set_main_window_mode's result as JSON.
Expected<json::Json, AppError> set_window_mode_command(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                       std::optional<double> height);
Expected<WindowModeResult, AppError> set_main_window_mode(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                          std::optional<double> height);

// --- the manager's own update ----------------------------------------------------

// The app's update context with what the running application adds: the
// installer hand-over, the busy probe of the operation lock, and the way
// out through the approved quit (confirm_quit). Internal
// "manager update is not configured" without a context.
Expected<ManagerUpdateContext, AppError> manager_update_context(AppHandle& app, ManagerState& state);

}  // namespace morva
