/*
 * Runs the readiness handshake with the main window's page, brings that window forward and
 * delivers the quit events. A page load begins a generation and starts its wait, and the end of
 * the load injects the token; the page's answer or the timeout is then judged by the page state
 * held in WindowPresence, which every step here shares. A ready page gets the window restored and
 * the waiting events emitted, while a failed one switches to native dialogs. Those dialogs form a
 * chain: closing one calls finish_native_fallback, which shows the next. Detached waits and dialog
 * callbacks hold the app and the presence by reference, so both must outlive them.
 */
#include "src/app/window/readiness.hpp"

#include <functional>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "src/core/log_targets.hpp"

namespace morva {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// --- readiness and presentation --------------------------------------------------

std::string normalize_frontend_lang(std::string_view lang) {
  // Trimming and folding come first, so " PT-br " still matches "pt-br" and gives "pt-BR".
  const std::string folded = text::ascii_lower(text::trim(lang));
  if (folded == "zh-cn" || folded == "zh-hans") return "zh-CN";
  if (folded == "zh-tw" || folded == "zh-hant") return "zh-TW";
  if (folded == "pt-br") return "pt-BR";
  // Only whole codes match: "fr" gives "fr", but "fr-CA" falls through to "en".
  for (const char* same : {"ja", "ko", "fr", "de", "es", "ru", "ar"})
    if (folded == same) return folded;
  return "en";
}

// Doubled braces in the template are literal ones for fmt; the single pair takes the JSON. The
// property is defined before the event is sent, so a page whose listener is added too late can
// still read it from the window. It is configurable so that running the script again in the same
// page can redefine it, while plain assignment cannot change it.
std::string frontend_readiness_script(std::string_view token, uint64_t generation) {
  json::Json readiness = json::Json::object();
  readiness["generation"] = generation;
  readiness["token"] = std::string(token);
  // The object is JSON, so it is also a JavaScript literal; the token is
  // our own hexadecimal text, but the writer escapes whatever it is given.
  return fmt::format(
      "(function () {{\n"
      "  const readiness = Object.freeze({});\n"
      "  Object.defineProperty(window, \"__JXO_FRONTEND_READY__\", {{\n"
      "    value: readiness, configurable: true, writable: false, enumerable: false\n"
      "  }});\n"
      "  window.dispatchEvent(new CustomEvent(\"jxo:frontend-readiness\", {{ detail: readiness }}));\n"
      "}})();",
      json::compact(readiness));
}

namespace {

// Starts a job without waiting for it: the app's blocking pool, or at once.
void run_detached(AppHandle& app, std::function<void()> job) {
  // Without a pool the job runs on the caller's thread and has finished when this returns.
  if (app.run_blocking)
    app.run_blocking(std::move(job));
  else
    job();
}

}  // namespace

void on_page_load(AppHandle& app, WindowPresence& presence, std::string_view webview_label, PageLoadEvent event) {
  if (webview_label != kMainWindowLabel) return;
  if (event == PageLoadEvent::Started) {
    // The generation is begun before its wait starts and is captured by value, so the wait
    // concerns this load alone. If the page is reloaded meanwhile, the older wait finds nothing to
    // mark.
    const uint64_t generation = begin_page_load(presence.page());
    LOG_INFO(kShellLogTarget, "frontend page loading generation={}", generation);
    run_detached(app, [&app, &presence, generation] { frontend_ready_timeout(app, presence, generation); });
    return;
  }
  const std::optional<ReadinessToken> pending = pending_readiness_token(presence.page());
  if (!pending) {
    LOG_ERROR(kShellLogTarget, "frontend page finished without a readiness token");
    return;
  }
  // Starting from an error lets a missing window and a failed script share one log path. A page
  // that never receives its token is still caught by the wait begun at Started.
  Expected<void, std::string> injected = std::unexpected(std::string("window-missing"));
  if (app.main_window)
    injected = app.main_window->eval_script(frontend_readiness_script(pending->token, pending->generation));
  if (injected)
    LOG_INFO(kShellLogTarget, "frontend readiness token injected generation={}", pending->generation);
  else
    LOG_ERROR(kShellLogTarget, "frontend readiness token injection failed generation={} error={}", pending->generation,
              injected.error());
}

Expected<void, std::string> frontend_ready(AppHandle& app, WindowPresence& presence, std::string lang,
                                           uint64_t generation, std::string token) {
  // The page state judges the answer before anything visible happens, so a stale one changes
  // neither the title nor the window and releases no events.
  const ReadyOutcome outcome = mark_frontend_ready(presence.page(), generation, token);
  const std::string language = normalize_frontend_lang(lang);
  if (const auto* stale = std::get_if<ReadyStale>(&outcome)) {
    LOG_WARN(kShellLogTarget, "stale frontend ready rejected lang={} generation={} current_generation={}", language,
             generation, stale->current_generation);
    return std::unexpected(std::string(kStaleReadinessText));
  }
  const auto& accepted = std::get<ReadyAccepted>(outcome);
  if (!app.main_window) {
    LOG_ERROR(kShellLogTarget, "frontend ready but main window is unavailable");
  } else if (auto titled = app.main_window->set_title(std::string(kMainWindowTitle)); !titled) {
    LOG_WARN(kShellLogTarget, "main window title update failed error={}", titled.error());
  }
  LOG_INFO(kShellLogTarget,
           "frontend ready lang={} generation={} first_ready={} degraded={} activation_pending={} pending_events={}",
           language, generation, flag(accepted.first_ready), flag(accepted.degraded), flag(accepted.activation_pending),
           accepted.events.size());
  // Restoring takes the focus, so an accepted answer that is not the first leaves the window as
  // the user has it.
  if (accepted.first_ready)
    restore_main_window(app, presence,
                        accepted.activation_pending ? "frontend-ready-single-instance" : "frontend-ready");
  // Sent after the restore, so the window has been brought forward before the page is asked to
  // show anything. A failed emit is handled in emit_shell_event and does not turn the ready answer
  // into an error.
  for (const ShellEvent& event : accepted.events) emit_shell_event(app, event);
  return {};
}

namespace {

// What a failed interface does, whether it said so or timed out.
void enter_native_mode(AppHandle& app, WindowPresence& presence, const FailedMarked& marked, std::string_view reason) {
  restore_main_window(app, presence, reason);
  // A pending activation gets a restore of its own under a second reason, such as
  // "frontend-ready-timeout-single-instance". Only one event is shown here; others follow as each
  // dialog closes.
  if (marked.activation_pending) restore_main_window(app, presence, fmt::format("{}-single-instance", reason));
  if (marked.event) show_native_shell_fallback(app, presence, *marked.event);
}

}  // namespace

Expected<void, std::string> frontend_failed(AppHandle& app, WindowPresence& presence, uint64_t generation,
                                            std::string token) {
  const FailedOutcome outcome = mark_frontend_failed(presence.page(), generation, token);
  if (const auto* stale = std::get_if<ReadyStale>(&outcome)) {
    LOG_WARN(kShellLogTarget, "stale frontend failure rejected generation={} current_generation={}", generation,
             stale->current_generation);
    return std::unexpected(std::string(kStaleFailureText));
  }
  // Every outcome except a stale one enters native mode; without a FailedMarked in the outcome,
  // the default-constructed value is used.
  FailedMarked marked;
  if (const auto* m = std::get_if<FailedMarked>(&outcome)) marked = *m;
  LOG_ERROR(kShellLogTarget,
            "frontend root failed; native shell fallback enabled generation={} activation_pending={} "
            "native_event_pending={}",
            generation, flag(marked.activation_pending), flag(marked.event.has_value()));
  enter_native_mode(app, presence, marked, "frontend-root-failed");
  return {};
}

void frontend_ready_timeout(AppHandle& app, WindowPresence& presence, uint64_t generation) {
  // This blocks its thread for the whole wait and needs app.clock to be set. The state is examined
  // only afterwards, so an answer given during the sleep counts.
  app.clock->sleep_for(app.frontend_ready_timeout);
  const std::optional<FailedMarked> marked = mark_frontend_ready_timeout(presence.page(), generation);
  if (!marked) return;
  LOG_ERROR(kShellLogTarget,
            "frontend readiness timed out after 10s; entering native degraded mode generation={} "
            "activation_pending={} native_event_pending={}",
            generation, flag(marked->activation_pending), flag(marked->event.has_value()));
  enter_native_mode(app, presence, *marked, "frontend-ready-timeout");
}

void restore_main_window(AppHandle& app, WindowPresence& presence, std::string_view reason) {
  // Nothing is remembered for later: after a deferred restore, the window appears only through
  // another call made once the gate is complete.
  if (!presence.webview_gate_complete()) {
    LOG_INFO(kShellLogTarget, "main window restore deferred reason={} WebView2 safety gate incomplete", reason);
    return;
  }
  shell::Window* window = app.main_window;
  if (!window) {
    LOG_ERROR(kShellLogTarget, "main window restore failed reason={} error=window-missing", reason);
    return;
  }
  bool degraded = false;
  // The window call is an argument, so it has already run when this lambda starts; the lambda only
  // records and logs a failure.
  auto attempt = [&](std::string_view step, shell::WindowResult result) {
    if (result) return;
    degraded = true;
    LOG_WARN(kShellLogTarget, "main window restore step failed reason={} step={} error={}", reason, step,
             result.error());
  };
  // Each step is tried even when one before it failed.
  attempt("unminimize", window->unminimize());
  attempt("show", window->show());
  attempt("focus", window->focus());
  // A successful focus call does not prove that the window has the focus, so it is asked. If every
  // step succeeds but the probe answers false, the restore still counts as degraded and asks for
  // attention.
  bool focused = false;
  if (auto probe = window->is_focused(); probe) {
    focused = *probe;
  } else {
    degraded = true;
    LOG_WARN(kShellLogTarget, "main window focus probe failed reason={} error={}", reason, probe.error());
  }
  degraded = degraded || !focused;
  if (degraded) request_main_attention(app, reason);
  LOG_INFO(kShellLogTarget, "main window restored reason={} focused={} degraded={}", reason, flag(focused),
           flag(degraded));
}

void request_main_attention(AppHandle& app, std::string_view reason) {
  if (!app.main_window) {
    LOG_ERROR(kShellLogTarget, "main window unavailable reason={}", reason);
    return;
  }
  if (auto asked = app.main_window->request_user_attention(); asked)
    LOG_INFO(kShellLogTarget, "main window requested user attention reason={}", reason);
  else
    LOG_WARN(kShellLogTarget, "main window request-attention failed reason={} error={}", reason, asked.error());
}

// --- shell events and the native fallback -------------------------------------------

void dispatch_shell_event(AppHandle& app, WindowPresence& presence, ShellEvent event) {
  // Copied before the event is moved away, because the queued branch still logs it.
  const std::string kind(kind_text(event));
  EventRoute route = queue_or_deliver_shell_event(presence.page(), std::move(event));
  if (auto* deliver = std::get_if<EventDeliver>(&route)) {
    emit_shell_event(app, deliver->event);
  } else if (auto* native = std::get_if<EventNative>(&route)) {
    show_native_shell_fallback(app, presence, std::move(native->event));
  } else {
    LOG_INFO(kShellLogTarget, "shell event queued kind={} pending={} frontend_ready=false", kind,
             std::get<EventQueued>(route).pending);
    request_main_attention(app, "shell-event-queued");
  }
}

// Must run whenever a native dialog ends and the program stays, or the waiting events would never
// be shown. With two events waiting, the first call shows one, closing that dialog shows the
// other, and closing that one finds the queue empty and ends the chain.
void finish_native_fallback(AppHandle& app, WindowPresence& presence) {
  if (std::optional<ShellEvent> next = take_queued_shell_event(presence.page()))
    show_native_shell_fallback(app, presence, std::move(*next));
}

void emit_shell_event(AppHandle& app, const ShellEvent& event) {
  const std::string_view kind = kind_text(event);
  Expected<void, std::string> emitted = std::unexpected(std::string("window-missing"));
  if (app.main_window) {
    const bool confirm = event.kind == ShellEvent::Kind::ConfirmQuit;
    // The confirm event carries no data and is sent as "null", as is a blocked event without a
    // decision; otherwise the payload is the decision as compact JSON.
    const std::string payload =
        confirm || !event.decision ? std::string("null") : json::compact(json::write_value(*event.decision));
    emitted = app.main_window->emit(confirm ? kConfirmQuitEvent : kQuitBlockedEvent, payload);
  }
  if (emitted) {
    LOG_INFO(kShellLogTarget, "shell event emitted kind={}", kind);
    return;
  }
  LOG_WARN(kShellLogTarget, "shell event emit failed kind={} error={}", kind, emitted.error());
  request_main_attention(app, "shell-event-emit-failed");
}

namespace {

constexpr std::string_view kDialogTitle = "Morva App Manager";

// The user accepted the native confirm dialog, or refused it.
void on_native_confirm_answer(AppHandle& app, WindowPresence& presence, bool accepted) {
  if (!accepted) {
    LOG_INFO(kShellLogTarget, "native quit confirmation cancelled");
    finish_native_fallback(app, presence);
    return;
  }
  // An operation may have reached a protected step while the dialog was open.
  const QuitDecision decision = presence.quit_policy(true);
  // The user has just accepted, so any answer other than a block means leaving.
  if (const auto* block = std::get_if<QuitBlock>(&decision)) {
    LOG_WARN(kShellLogTarget, "native quit confirmation recheck blocked policy={}", quit_decision_log_form(decision));
    // Dispatched before the next event is taken, so that if the page state queues this block, it
    // is already waiting when finish_native_fallback looks.
    dispatch_shell_event(app, presence, quit_blocked_event(*block));
    finish_native_fallback(app, presence);
    return;
  }
  LOG_INFO(kShellLogTarget, "native quit confirmation accepted");
  // Approval must precede the exit request: on_exit_requested asks the policy again and would
  // otherwise be able to refuse or ask for confirmation a second time.
  presence.cancel_downloads_and_approve_quit();
  if (app.process) app.process->request_exit(0);
}

}  // namespace

void show_native_shell_fallback(AppHandle& app, WindowPresence& presence, ShellEvent event) {
  LOG_WARN(kShellLogTarget, "shell event using native fallback kind={}", kind_text(event));
  restore_main_window(app, presence, "native-shell-fallback");
  if (!app.dialogs) {
    // Without a dialog facility nobody can answer: the program stays, and the
    // next event waits for its turn as after a closed dialog.
    LOG_ERROR(kShellLogTarget, "native shell fallback unavailable kind={}", kind_text(event));
    // This calls back into the present function for each waiting event, so the queue is emptied
    // with a log line for each one.
    finish_native_fallback(app, presence);
    return;
  }
  shell::MessageDialog dialog;
  dialog.title = std::string(kDialogTitle);
  dialog.level = shell::MessageDialog::Level::Warning;
  dialog.attach_to_main = app.main_window != nullptr;
  if (event.kind == ShellEvent::Kind::ConfirmQuit) {
    dialog.message =
        "The interface is not responding. Quit Morva App Manager safely?\n\n"
        "界面没有响应。是否安全退出 Morva App Manager？";
    dialog.accept_label = "Quit / 退出";
    dialog.cancel_label = "Keep Open / 保持打开";
    // The call does not wait for the answer; what follows, including the next event, is left to
    // the callback.
    app.dialogs->show_message(std::move(dialog),
                              [&app, &presence](bool accepted) { on_native_confirm_answer(app, presence, accepted); });
    return;
  }
  // Stays empty when the event has no decision or the decision is not a block; the message then
  // has a blank line in its place.
  std::string reason;
  if (event.decision)
    if (const auto* block = std::get_if<QuitBlock>(&*event.decision)) reason = block->reason;
  dialog.message = fmt::format(
      "Morva App Manager must stay open until the protected step finishes.\n{}\n\n"
      "受保护步骤完成前，Morva App Manager 必须保持打开。",
      reason);
  dialog.accept_label = "OK / 知道了";
  // There is nothing to decide here, so the answer is ignored and the next event follows either
  // way.
  app.dialogs->show_message(std::move(dialog), [&app, &presence](bool) { finish_native_fallback(app, presence); });
}

}  // namespace morva
