#pragma once
// The readiness handshake with the page in the main window, the
// presentation of that window, and the delivery of the quit flow's events,
// natively once the interface has failed.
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
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/app/window/page_state.hpp"
#include "src/app/window/presence.hpp"

namespace morva {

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
void on_page_load(AppHandle& app, WindowPresence& presence, std::string_view webview_label, PageLoadEvent event);

// frontend_ready: fails with the plain text "stale frontend readiness token".
Expected<void, std::string> frontend_ready(AppHandle& app, WindowPresence& presence, std::string lang,
                                           uint64_t generation, std::string token);
// frontend_failed: fails with the plain text "stale frontend failure token".
Expected<void, std::string> frontend_failed(AppHandle& app, WindowPresence& presence, uint64_t generation,
                                            std::string token);
// The readiness wait of one generation: sleeps ten seconds on the app's
// clock, then marks the interface failed unless it answered or the page was
// reloaded. Runs on the blocking pool.
void frontend_ready_timeout(AppHandle& app, WindowPresence& presence, uint64_t generation);

// Unminimise, show and focus the main window (deferred until the web-view
// safety gate completed); asks for attention when it did not end up focused.
void restore_main_window(AppHandle& app, WindowPresence& presence, std::string_view reason);
void request_main_attention(AppHandle& app, std::string_view reason);

// --- shell events and the native fallback -------------------------------------------

// Emit now, show natively, or queue.
void dispatch_shell_event(AppHandle& app, WindowPresence& presence, ShellEvent event);
// A native dialog closed and the program stays: the next waiting event.
void finish_native_fallback(AppHandle& app, WindowPresence& presence);
void emit_shell_event(AppHandle& app, const ShellEvent& event);
// Shows the event's native dialog without waiting for the answer. Accepting
// the quit confirmation leaves unless the quit policy, asked again, blocks.
void show_native_shell_fallback(AppHandle& app, WindowPresence& presence, ShellEvent event);

}  // namespace morva
