#include "src/commands/shell.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "src/app/ops/download_control.hpp"
#include "src/app/store/logging.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/commands/frontend_error_payload.hpp"
#include "src/core/command_call.hpp"
#include "src/core/url_guard.hpp"

namespace morva {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

std::string_view phase_text(OperationPhase phase) { return to_string(phase); }

// "phase={} reason_code={} kind={} reason={}" of a block.
std::string block_fields(const QuitBlock& block) {
  return fmt::format("phase={} reason_code={} kind={} reason={}", phase_text(block.phase), block.reason_code,
                     optional_kind_log_form(block.kind), block.reason);
}

}  // namespace

// --- readiness and presentation --------------------------------------------------

std::string normalize_frontend_lang(std::string_view lang) {
  const std::string folded = text::ascii_lower(text::trim(lang));
  if (folded == "zh-cn" || folded == "zh-hans") return "zh-CN";
  if (folded == "zh-tw" || folded == "zh-hant") return "zh-TW";
  if (folded == "pt-br") return "pt-BR";
  for (const char* same : {"ja", "ko", "fr", "de", "es", "ru", "ar"})
    if (folded == same) return folded;
  return "en";
}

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
  if (app.run_blocking)
    app.run_blocking(std::move(job));
  else
    job();
}

}  // namespace

void on_page_load(AppHandle& app, ManagerState& state, std::string_view webview_label, PageLoadEvent event) {
  if (webview_label != kMainWindowLabel) return;
  if (event == PageLoadEvent::Started) {
    const uint64_t generation = begin_page_load(state.shell);
    LOG_INFO(kShellLogTarget, "frontend page loading generation={}", generation);
    run_detached(app, [&app, &state, generation] { frontend_ready_timeout(app, state, generation); });
    return;
  }
  const std::optional<ReadinessToken> pending = pending_readiness_token(state.shell);
  if (!pending) {
    LOG_ERROR(kShellLogTarget, "frontend page finished without a readiness token");
    return;
  }
  Expected<void, std::string> injected = std::unexpected(std::string("window-missing"));
  if (app.main_window)
    injected = app.main_window->eval_script(frontend_readiness_script(pending->token, pending->generation));
  if (injected)
    LOG_INFO(kShellLogTarget, "frontend readiness token injected generation={}", pending->generation);
  else
    LOG_ERROR(kShellLogTarget, "frontend readiness token injection failed generation={} error={}", pending->generation,
              injected.error());
}

Expected<void, std::string> frontend_ready(AppHandle& app, ManagerState& state, std::string lang, uint64_t generation,
                                           std::string token) {
  const ReadyOutcome outcome = mark_frontend_ready(state.shell, generation, token);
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
  if (accepted.first_ready)
    restore_main_window(app, state, accepted.activation_pending ? "frontend-ready-single-instance" : "frontend-ready");
  for (const ShellEvent& event : accepted.events) emit_shell_event(app, event);
  return {};
}

namespace {

// What a failed interface does, whether it said so or timed out.
void enter_native_mode(AppHandle& app, ManagerState& state, const FailedMarked& marked, std::string_view reason) {
  restore_main_window(app, state, reason);
  if (marked.activation_pending) restore_main_window(app, state, fmt::format("{}-single-instance", reason));
  if (marked.event) show_native_shell_fallback(app, state, *marked.event);
}

}  // namespace

Expected<void, std::string> frontend_failed(AppHandle& app, ManagerState& state, uint64_t generation,
                                            std::string token) {
  const FailedOutcome outcome = mark_frontend_failed(state.shell, generation, token);
  if (const auto* stale = std::get_if<ReadyStale>(&outcome)) {
    LOG_WARN(kShellLogTarget, "stale frontend failure rejected generation={} current_generation={}", generation,
             stale->current_generation);
    return std::unexpected(std::string(kStaleFailureText));
  }
  FailedMarked marked;
  if (const auto* m = std::get_if<FailedMarked>(&outcome)) marked = *m;
  LOG_ERROR(kShellLogTarget,
            "frontend root failed; native shell fallback enabled generation={} activation_pending={} "
            "native_event_pending={}",
            generation, flag(marked.activation_pending), flag(marked.event.has_value()));
  enter_native_mode(app, state, marked, "frontend-root-failed");
  return {};
}

void frontend_ready_timeout(AppHandle& app, ManagerState& state, uint64_t generation) {
  app.clock->sleep_for(app.frontend_ready_timeout);
  const std::optional<FailedMarked> marked = mark_frontend_ready_timeout(state.shell, generation);
  if (!marked) return;
  LOG_ERROR(kShellLogTarget,
            "frontend readiness timed out after 10s; entering native degraded mode generation={} "
            "activation_pending={} native_event_pending={}",
            generation, flag(marked->activation_pending), flag(marked->event.has_value()));
  enter_native_mode(app, state, *marked, "frontend-ready-timeout");
}

void restore_main_window(AppHandle& app, ManagerState& state, std::string_view reason) {
  if (!state.webview_gate_complete.load()) {
    LOG_INFO(kShellLogTarget, "main window restore deferred reason={} WebView2 safety gate incomplete", reason);
    return;
  }
  shell::Window* window = app.main_window;
  if (!window) {
    LOG_ERROR(kShellLogTarget, "main window restore failed reason={} error=window-missing", reason);
    return;
  }
  bool degraded = false;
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

void dispatch_shell_event(AppHandle& app, ManagerState& state, ShellEvent event) {
  const std::string kind(kind_text(event));
  EventRoute route = queue_or_deliver_shell_event(state.shell, std::move(event));
  if (auto* deliver = std::get_if<EventDeliver>(&route)) {
    emit_shell_event(app, deliver->event);
  } else if (auto* native = std::get_if<EventNative>(&route)) {
    show_native_shell_fallback(app, state, std::move(native->event));
  } else {
    LOG_INFO(kShellLogTarget, "shell event queued kind={} pending={} frontend_ready=false", kind,
             std::get<EventQueued>(route).pending);
    request_main_attention(app, "shell-event-queued");
  }
}

void finish_native_fallback(AppHandle& app, ManagerState& state) {
  if (std::optional<ShellEvent> next = take_queued_shell_event(state.shell))
    show_native_shell_fallback(app, state, std::move(*next));
}

void emit_shell_event(AppHandle& app, const ShellEvent& event) {
  const std::string_view kind = kind_text(event);
  Expected<void, std::string> emitted = std::unexpected(std::string("window-missing"));
  if (app.main_window) {
    const bool confirm = event.kind == ShellEvent::Kind::ConfirmQuit;
    const std::string payload =
        confirm || !event.decision ? std::string("null") : json::compact(to_json(*event.decision));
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
void on_native_confirm_answer(AppHandle& app, ManagerState& state, bool accepted) {
  if (!accepted) {
    LOG_INFO(kShellLogTarget, "native quit confirmation cancelled");
    finish_native_fallback(app, state);
    return;
  }
  // An operation may have reached a protected step while the dialog was open.
  const QuitDecision decision = quit_policy(state, true);
  if (const auto* block = std::get_if<QuitBlock>(&decision)) {
    LOG_WARN(kShellLogTarget, "native quit confirmation recheck blocked policy={}", quit_decision_log_form(decision));
    dispatch_shell_event(app, state, quit_blocked_event(*block));
    finish_native_fallback(app, state);
    return;
  }
  LOG_INFO(kShellLogTarget, "native quit confirmation accepted");
  state.downloads.request_mac_download_cancel();
  state.downloads.cancel_active_download();
  state.quit_approved.store(true);
  if (app.process) app.process->request_exit(0);
}

}  // namespace

void show_native_shell_fallback(AppHandle& app, ManagerState& state, ShellEvent event) {
  LOG_WARN(kShellLogTarget, "shell event using native fallback kind={}", kind_text(event));
  restore_main_window(app, state, "native-shell-fallback");
  if (!app.dialogs) {
    // Without a dialog facility nobody can answer: the program stays, and the
    // next event waits for its turn as after a closed dialog.
    LOG_ERROR(kShellLogTarget, "native shell fallback unavailable kind={}", kind_text(event));
    finish_native_fallback(app, state);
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
    app.dialogs->show_message(std::move(dialog),
                              [&app, &state](bool accepted) { on_native_confirm_answer(app, state, accepted); });
    return;
  }
  std::string reason;
  if (event.decision)
    if (const auto* block = std::get_if<QuitBlock>(&*event.decision)) reason = block->reason;
  dialog.message = fmt::format(
      "Morva App Manager must stay open until the protected step finishes.\n{}\n\n"
      "受保护步骤完成前，Morva App Manager 必须保持打开。",
      reason);
  dialog.accept_label = "OK / 知道了";
  app.dialogs->show_message(std::move(dialog), [&app, &state](bool) { finish_native_fallback(app, state); });
}

// --- the quit flow ------------------------------------------------------------------

QuitDecision quit_policy(ManagerState& state, bool accept_confirm) {
  return decide_quit_with_settings(state.operation_lock, state.downloads, accept_confirm, state.quit_approved);
}

bool apply_quit_decision(AppHandle& app, ManagerState& state, const QuitDecision& decision) {
  if (std::holds_alternative<QuitAllow>(decision)) return true;
  if (std::holds_alternative<QuitConfirm>(decision)) {
    dispatch_shell_event(app, state, confirm_quit_event());
    return false;
  }
  LOG_WARN(kShellLogTarget, "quit blocked {}", block_fields(std::get<QuitBlock>(decision)));
  dispatch_shell_event(app, state, quit_blocked_event(decision));
  return false;
}

namespace {

void exit_with_zero(AppHandle& app) {
  if (app.process) app.process->request_exit(0);
}

}  // namespace

bool on_close_requested(AppHandle& app, ManagerState& state, std::string_view label) {
  LOG_INFO(kShellLogTarget, "window close requested label={}", label);
  if (!apply_quit_decision(app, state, quit_policy(state, false))) return false;
  exit_with_zero(app);
  return true;
}

void on_menu_event(AppHandle& app, ManagerState& state, std::string_view id) {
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
    if (!app.main_window) {
      LOG_ERROR(kShellLogTarget, "menu close failed error=window-missing");
    } else if (auto done = app.main_window->request_close(); !done) {
      LOG_WARN(kShellLogTarget, "menu close failed error={}", done.error());
      request_main_attention(app, "menu-close-failed");
    }
  } else if (id == "jxo-quit") {
    LOG_INFO(kShellLogTarget, "menu quit requested id=jxo-quit");
    if (apply_quit_decision(app, state, quit_policy(state, false))) exit_with_zero(app);
  }
}

bool on_exit_requested(AppHandle& app, ManagerState& state) {
  LOG_INFO(kShellLogTarget, "application exit requested");
  return apply_quit_decision(app, state, quit_policy(state, false));
}

Expected<void, AppError> confirm_quit(AppHandle& app, ManagerState& state) {
  const bool confirm_close = load_settings().settings.confirm_close;
  // Decided even when quitting was approved already: the lease and the
  // downloads are dealt with under the lock's mutex either way.
  const QuitDecision decision =
      decide_quit_and_cancel_downloads(state.operation_lock, state.downloads, confirm_close, true, state.quit_approved);
  if (const auto* block = std::get_if<QuitBlock>(&decision)) {
    LOG_WARN(kCommandsLogTarget, "confirm_quit blocked {}", block_fields(*block));
    dispatch_shell_event(app, state, quit_blocked_event(decision));
    return std::unexpected(AppError::operation_busy(block->reason));
  }
  state.downloads.request_mac_download_cancel();
  state.downloads.cancel_active_download();
  state.quit_approved.store(true);
  exit_with_zero(app);
  return {};
}

Expected<void, AppError> restart_application(AppHandle& app, ManagerState& state) {
  LOG_INFO(kShellLogTarget, "process restart requested");
  if (!app.process) return std::unexpected(AppError::internal("process restart: unavailable"));
  const bool confirm_close = load_settings().settings.confirm_close;
  const QuitDecision decision =
      decide_quit_and_cancel_downloads(state.operation_lock, state.downloads, confirm_close, true, state.quit_approved);
  if (const auto* block = std::get_if<QuitBlock>(&decision)) {
    LOG_WARN(kShellLogTarget, "process restart blocked {}", block_fields(*block));
    return std::unexpected(AppError::operation_busy(block->reason));
  }
  state.downloads.request_mac_download_cancel();
  state.downloads.cancel_active_download();
  state.quit_approved.store(true);
  app.process->request_restart();
  return {};
}

// --- desktop utilities ----------------------------------------------------------

namespace {

AppError facility_missing(std::string_view what) { return AppError::internal(fmt::format("{}: unavailable", what)); }

bool is_refused_char(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == U'\\' || text::is_unicode_whitespace(c);
}

Expected<void, std::string> shell_open(AppHandle& app, const std::string& target) {
  if (!app.opener) return std::unexpected(std::string("no desktop opener"));
  return app.opener->open(target);
}

// The folder, created with its parents (a failure is left to the opener).
Expected<void, AppError> open_folder(AppHandle& app, const std::filesystem::path& dir, std::string_view log_line,
                                     std::string_view failure) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  LOG_INFO(kCommandsLogTarget, "{} path={}", log_line, dir.string());
  if (auto opened = shell_open(app, dir.string()); !opened)
    return std::unexpected(AppError::internal(fmt::format("{}: {}", failure, opened.error())));
  return {};
}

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

}  // namespace

Expected<bool, AppError> get_autostart(AppHandle& app) {
  if (!app.autostart) return std::unexpected(facility_missing("autostart"));
  auto enabled = app.autostart->is_enabled();
  if (!enabled) return std::unexpected(AppError::internal(fmt::format("autostart: {}", enabled.error())));
  return *enabled;
}

Expected<void, AppError> set_autostart(AppHandle& app, bool enabled) {
  if (!app.autostart) return std::unexpected(facility_missing("autostart"));
  auto done = enabled ? app.autostart->enable() : app.autostart->disable();
  if (!done) return std::unexpected(AppError::internal(fmt::format("autostart: {}", done.error())));
  return {};
}

std::optional<std::string_view> open_url_refusal(std::string_view url) {
  // Invalid UTF-8 is refused along with the characters it cannot be told from.
  if (!text::is_valid_utf8(url)) return "链接包含非法字符";
  for (size_t pos = 0; pos < url.size();)
    if (is_refused_char(text::decode_utf8(url, pos))) return "链接包含非法字符";
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return "仅支持 http(s) 链接";
  const std::string_view scheme = url.substr(0, separator);
  if (!text::iequals_ascii(scheme, "http") && !text::iequals_ascii(scheme, "https")) return "仅支持 http(s) 链接";
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  while (!authority.empty() && authority.front() == '.') authority.remove_prefix(1);
  while (!authority.empty() && authority.back() == '.') authority.remove_suffix(1);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return "链接缺少有效主机名";
  return std::nullopt;
}

Expected<void, AppError> open_url(AppHandle& app, std::string url) {
  if (auto refusal = open_url_refusal(url)) return std::unexpected(AppError::internal(std::string(*refusal)));
  LOG_INFO(kCommandsLogTarget, "open external URL host={}", url_host_for_log(url));
  if (auto opened = shell_open(app, url); !opened)
    return std::unexpected(AppError::internal(fmt::format("打开链接失败: {}", opened.error())));
  return {};
}

Expected<void, AppError> open_logs_dir(AppHandle& app) {
  const std::optional<std::filesystem::path> dir = app_log_dir();
  if (!dir) return std::unexpected(AppError::internal("无法定位日志目录"));
  return open_folder(app, *dir, "open logs dir", "打开日志目录失败");
}

Expected<void, AppError> open_morva_home(AppHandle& app) {
  const std::optional<std::filesystem::path> dir = paths::morva_home();
  if (!dir) return std::unexpected(AppError::internal("无法定位 Morva 数据目录"));
  return open_folder(app, *dir, "open Morva home", "打开 Morva 数据目录失败");
}

void log_frontend_error(FrontendErrorPayload payload) {
  LOG_ERROR(kCommandsLogTarget, "frontend error kind={} message={} stack={} component_stack={}",
            single_line(payload.kind), single_line(payload.message),
            payload.stack ? single_line(*payload.stack) : std::string("none"),
            payload.component_stack ? single_line(*payload.component_stack) : std::string("none"));
}

// --- window mode ---------------------------------------------------------------------

namespace {

// The main window's placement calls in the terms of window mode.
class ShellWindowGeometry final : public MainWindowGeometry {
 public:
  explicit ShellWindowGeometry(shell::Window& window) : window_(window) {}

  Expected<bool, std::string> is_maximized() override { return window_.is_maximized(); }
  Expected<void, std::string> unmaximize() override { return window_.unmaximize(); }
  Expected<double, std::string> scale_factor() override { return window_.scale_factor(); }
  Expected<PhysicalPosition, std::string> outer_position() override {
    auto p = window_.outer_position();
    if (!p) return std::unexpected(std::move(p.error()));
    return PhysicalPosition{p->x, p->y};
  }
  Expected<PhysicalSize, std::string> outer_size() override {
    auto e = window_.outer_size();
    if (!e) return std::unexpected(std::move(e.error()));
    return PhysicalSize{e->width, e->height};
  }
  Expected<std::optional<PhysicalRect>, std::string> current_monitor_work_area() override {
    return to_rect(window_.current_monitor_work_area());
  }
  Expected<std::optional<PhysicalRect>, std::string> primary_monitor_work_area() override {
    return to_rect(window_.primary_monitor_work_area());
  }
  Expected<void, std::string> set_min_size(std::optional<LogicalSize> size) override {
    if (!size) return window_.set_min_size(std::nullopt);
    return window_.set_min_size(shell::LogicalExtent{size->width, size->height});
  }
  Expected<void, std::string> set_size(LogicalSize size) override {
    return window_.set_size(shell::LogicalExtent{size.width, size.height});
  }
  Expected<void, std::string> set_resizable(bool resizable) override { return window_.set_resizable(resizable); }
  Expected<void, std::string> set_shadow(bool shadow) override { return window_.set_shadow(shadow); }
  Expected<void, std::string> set_position(PhysicalPosition position) override {
    return window_.set_position(shell::Point{position.x, position.y});
  }

 private:
  static Expected<std::optional<PhysicalRect>, std::string> to_rect(
      Expected<std::optional<shell::Area>, std::string> area) {
    if (!area) return std::unexpected(std::move(area.error()));
    if (!*area) return std::optional<PhysicalRect>{};
    return std::optional<PhysicalRect>(PhysicalRect{(*area)->x, (*area)->y, (*area)->width, (*area)->height});
  }

  shell::Window& window_;
};

}  // namespace

Expected<WindowModeResult, AppError> set_main_window_mode(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                          std::optional<double> height) {
  if (!app.main_window) return set_window_mode(nullptr, mode, width, height);
  ShellWindowGeometry geometry(*app.main_window);
  return set_window_mode(&geometry, mode, width, height);
}

// --- the manager's own update ----------------------------------------------------

namespace {

class ShellInstaller final : public ManagerInstaller {
 public:
  explicit ShellInstaller(shell::InstallerHandOver* hand_over) : hand_over_(hand_over) {}
  Expected<void, std::string> hand_over(const std::filesystem::path& package, const ManagerUpdateRelease&) override {
    if (!hand_over_) return std::unexpected(std::string("no installer hand-over"));
    return hand_over_->start_installer(package);
  }

 private:
  shell::InstallerHandOver* hand_over_;
};

}  // namespace

Expected<ManagerUpdateContext, AppError> manager_update_context(AppHandle& app, ManagerState& state) {
  if (!app.manager_update) return std::unexpected(AppError::internal("manager update is not configured"));
  ManagerUpdateContext context = *app.manager_update;
  if (!context.installer) context.installer = std::make_shared<ShellInstaller>(app.installer);
  context.operation_busy = [&state] { return state.operation_lock.is_operation_busy(); };
  context.leave = [&app, &state] { return confirm_quit(app, state); };
  return context;
}

RequiredArg<WindowMode> window_mode_arg() {
  return enum_arg<WindowMode>("mode", "WindowMode",
                              {{"compact", WindowMode::Compact}, {"expanded", WindowMode::Expanded}});
}

Expected<json::Json, AppError> set_window_mode_command(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                       std::optional<double> height) {
  auto result = set_main_window_mode(app, mode, width, height);
  if (!result) return std::unexpected(std::move(result.error()));
  return result->to_json();
}

}  // namespace morva
