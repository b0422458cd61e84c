/*
 * Runs the GTK main loop around one web window and ties the page's script bridge to the command
 * handlers. Starting up goes in stages: handlers and window system first, then setup as an idle
 * callback once the loop turns, then the safety gate as a further idle callback queued by the
 * window's creation. The gate's outcome releases the start-up recovery and either allows the
 * window to show or ends the program with an error. Window and exit state belong to the main
 * thread, so other threads post their work to it. Leaving the loop leads to finish, which restarts
 * or ends the process.
 */
#include "src/main/desktop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/gtk/main_thread.hpp"
#include "src/app/store/app_identity.hpp"
#include "src/app/store/logging.hpp"
#include "src/app/win/startup_recovery.hpp"
#include "src/app/window/quit_flow.hpp"
#include "src/app/window/readiness.hpp"
#include "src/core/log_targets.hpp"
#include "src/main/startup.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using shell::gtk::WebWindow;

// The names of the build target, not of the host: this is the Windows build.
constexpr std::string_view kBuildOs = "windows";
#if defined(__aarch64__)
// These build names are used only in the starting log line; they choose no behaviour.
constexpr std::string_view kBuildArch = "aarch64";
#else
constexpr std::string_view kBuildArch = "x86_64";
#endif

}  // namespace

// Without the build macro the environment is not read and the defaults stand.
Desktop::TestSwitches Desktop::TestSwitches::from_environment() {
  TestSwitches switches;
#ifdef MORVA_SHELL_TEST_SWITCHES
  if (const char* gate = std::getenv("JXO_TEST_FAIL_WEBVIEW_GATE"); gate && std::string_view(gate) == "1")
    switches.fail_webview_gate = true;
  if (const char* ms = std::getenv("JXO_TEST_FRONTEND_READY_TIMEOUT_MS"); ms && *ms) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(ms, &end, 10);
    // The number counts only if parsing consumed the whole text: "250" sets 250 ms, while "250ms"
    // stops at the "m" and is ignored.
    if (end && *end == '\0') switches.frontend_ready_timeout = std::chrono::milliseconds(value);
  }
#endif
  return switches;
}

// Takes over the listener but only borrows the assets, the services and argv, which must outlive
// this object. argv is kept for a restart in place.
Desktop::Desktop(const shell::AssetTable& assets, std::unique_ptr<shell::InstanceListener> instance, char** argv,
                 DesktopServices services)
    : switches_(TestSwitches::from_environment()),
      instance_(std::move(instance)),
      argv_(argv),
      assets_(assets),
      services_(services) {}

void Desktop::run(int argc, char** argv) {
  install_handlers();

  // Returns false instead of ending the process itself when no display can be opened, which leaves
  // room for this message and exit code.
  if (!gtk_init_check(&argc, &argv)) die(101, "failed to build Morva App Manager: the display cannot be opened");
  shell::gtk::adopt_main_thread();
  // The server must exist before the scheme is registered, since the registration is handed a
  // reference to it.
  server_.emplace(assets_, services_.config.csp);
  shell::gtk::register_asset_scheme(*server_);
  complete_app_handle();

  // GLib takes a plain function pointer, so the lambda captures nothing and gets the object
  // through the data argument. G_SOURCE_REMOVE makes the callback run once.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<Desktop*>(self)->setup();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  finish();
}

void Desktop::activation_arrived() {
  // The listener's thread only posts; the queue is drained on the main thread, where window state
  // may be touched. One posted call handles every activation it takes.
  shell::gtk::post_to_main([this] {
    if (!instance_) return;
    for (const std::string& text : instance_->take_activations()) on_second_instance(text);
  });
}

// The exit request: the exit handler lets it through (an approved quit) or
// keeps the program running.
void Desktop::leave(int code, bool restart) {
  // Once an exit is under way later requests are dropped, so the first one's code and restart flag
  // stand and the loop is told to quit once. A refused request changes nothing and may be
  // repeated.
  auto decide = [this, code, restart] {
    if (exiting_ || !on_exit_requested(app_, services_.presence)) return;
    exiting_ = true;
    restart_ = restart;
    exit_code_ = code;
    gtk_main_quit();
  };
  // On the main thread the decision is complete when this returns; fail_webview_gate relies on
  // that when it sets the exit code afterwards. From another thread the caller returns before the
  // outcome is known.
  if (shell::gtk::on_main_thread())
    decide();
  else
    shell::gtk::post_to_main(decide);
}

void Desktop::install_handlers() {
  // The handle stores pointers to members and to this object, so the desktop must stay at one
  // address while the handle is in use.
  app_.dialogs = &dialogs_;
  app_.opener = &opener_;
  app_.installer = &installer_;
  app_.process = this;
  app_.clock = real_clock();
  if (switches_.frontend_ready_timeout) app_.frontend_ready_timeout = *switches_.frontend_ready_timeout;
  // Keeps slow jobs off the main thread, where they would freeze the interface. Jobs run on a pool
  // thread and must post back for window work.
  app_.run_blocking = [this](std::function<void()> job) {
    asio::post(services_.runtime.blocking_pool(), std::move(job));
  };
}

void Desktop::complete_app_handle() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // The link names the running executable itself, whereas argv[0] may be relative or a bare
  // command name, so it serves only when the link cannot be read.
  if (ec) program = argv_[0];
  autostart_.emplace(std::string(kAppIdentifier), services_.config.product_name, program);
  app_.autostart = &*autostart_;
  ManagerUpdateContext update;
  update.config = services_.config.updater;
  update.current_version = services_.config.version_text;
  update.target = manager_update_target(services_.state.host_arch);
  app_.manager_update = std::move(update);
}

// --- setup ------------------------------------------------------------------------------

void Desktop::setup() {
  // The window comes first because the health warning below is emitted to it. Without a window
  // there is nothing to run, so failure ends the process with code 1.
  if (auto created = create_main_window(); !created) {
    LOG_ERROR(kShellLogTarget, "setup failed: {}", created.error());
    die(1, "Morva App Manager setup failed: " + created.error());
  }
  LOG_INFO(kShellLogTarget, "Morva App Manager v{} starting (os={}, arch={})", services_.config.version_text, kBuildOs,
           kBuildArch);
  if (const auto* smoke = std::get_if<paths::SmokeValid>(&std::as_const(smoke_)); smoke)
    LOG_INFO(kShellLogTarget, "packaged smoke run id={} data_dir_isolated=true", smoke->run_id);
  // The path is copied into the job because the local value is gone when setup returns, possibly
  // before the job runs.
  if (const std::optional<fs::path> logs = app_log_dir())
    asio::post(services_.runtime.blocking_pool(), [dir = *logs] { prune_old_logs(dir, kKeptLogFiles); });
  // Only registered here: the gate is released later from its own idle callback, with true on
  // success and false on failure. The job captures pointers to the state and theme services, so
  // both must live until it has finished.
  startup_recovery(recovery_gate_, services_.runtime.blocking_pool(),
                   [state = &services_.state, theme = &services_.theme] {
                     run_startup_recoveries(state->operation_lock, system_clock(),
                                            [theme] { return theme->recover_native_theme_tx(); });
                   });
  // Works on a copy, so the same snapshot feeds both the warning text and the event.
  const ConfigHealth health = services_.state.config_health.copy();
  if (std::optional<std::string> warning = config_health_warning(health)) {
    LOG_WARN(kShellLogTarget, "{}", *warning);
    if (app_.main_window) (void)app_.main_window->emit("app://config-health", json::compact(json::to_json(health)));
  }
}

Expected<void, std::string> Desktop::create_main_window() {
  const WindowConfig* config = services_.config.find_window(kMainWindowLabel);
  if (!config) return std::unexpected(std::string("missing main window config"));
  // The shell serves the interface under its own secure scheme; only that
  // origin may fill the window.
  app_scheme_ = std::string(shell::gtk::kAssetScheme);
  std::vector<std::string> granted;
  // Grants are matched by window label, so operations granted to another window do not reach this
  // bridge.
  for (const GrantedOperation& grant : services_.config.granted)
    if (grant.window == config->label) granted.push_back(grant.operation);

  // The routes read window_ when they are called, not when they are built, which is why they can
  // be set up before the window exists.
  shell::BridgeRoutes routes;
  routes.invoke = [this](shell::BridgeMessage call, shell::BridgeReply reply) {
    on_command_call(std::move(call), std::move(reply));
  };
  routes.restart = [this]() -> Expected<void, json::Json> {
    if (auto restarted = restart_application(app_, services_.presence); !restarted)
      return std::unexpected(to_frontend_error(restarted.error()).to_json());
    return {};
  };
  routes.open_dialog = [this](const json::Json& options, std::function<void(json::Json)> on_answer) {
    return shell::gtk::open_file_dialog(window_->native(), options, std::move(on_answer));
  };
  routes.window_operation = [this](std::string_view operation) { return window_->window_operation(operation); };
  // The bridge is built before the window because the window's options need its script. Replies
  // may come from any thread, so scripts are posted to the main thread, and one that arrives
  // without a window is dropped.
  bridge_.emplace(config->label, std::move(granted), std::move(routes), [this](std::string script) {
    shell::gtk::post_to_main([this, script = std::move(script)] {
      if (window_) window_->run_script(script);
    });
  });

  shell::gtk::WebWindowOptions options;
  options.label = config->label;
  options.title = config->title;
  options.width = config->width;
  options.height = config->height;
  options.centered = config->centered;
  options.resizable = config->resizable;
  options.decorations = config->decorations;
  options.transparent = config->transparent;
#ifdef MORVA_DEV_INTERFACE
  // A development build shows the development server's page, which that
  // server sends under the development policy.
  options.start_url = services_.config.dev_url;
  options.interface_origin = services_.config.dev_url;
  LOG_INFO(kShellLogTarget, "development build: interface from {}", services_.config.dev_url);
#else
  options.start_url = shell::gtk::asset_url(config->page);
#endif
  options.user_agent = std::string(shell::kWindowsUserAgent);
  options.bridge_script = bridge_->script();

  shell::gtk::WebWindowHandlers handlers;
#ifdef MORVA_DEV_INTERFACE
  handlers.navigation = [this](const std::string& url) {
    // The development server's own pages pass by prefix; other addresses still go through the
    // normal navigation rule.
    return url.starts_with(services_.config.dev_url) || on_navigation_request(url, app_scheme_);
  };
#else
  handlers.navigation = [this](const std::string& url) { return on_navigation_request(url, app_scheme_); };
#endif
  handlers.new_window_refused = [](const std::string& url) { on_new_window_request(url); };
  handlers.page_load = [this](shell::gtk::PageLoad load) {
    on_page_load(app_, services_.presence, kMainWindowLabel,
                 load == shell::gtk::PageLoad::Started ? PageLoadEvent::Started : PageLoadEvent::Finished);
  };
  handlers.bridge_message = [this](std::string message) { bridge_->route(message); };
  handlers.close_requested = [this] { on_close_requested(app_, services_.presence, kMainWindowLabel); };

  auto window = WebWindow::create(std::move(options), std::move(handlers));
  // On failure window_ stays null and the gate is never queued.
  if (!window) return std::unexpected(window.error());
  window_ = std::move(*window);
  // The handle borrows the window; ownership stays with window_.
  app_.main_window = window_.get();
  dialogs_.set_main(window_->native());

  // The safety gate runs later on this thread, before the window may show.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<Desktop*>(self)->run_safety_gate();
        return G_SOURCE_REMOVE;
      },
      this);
  return {};
}

// --- the web-view safety gate -----------------------------------------------------------

void Desktop::run_safety_gate() {
  // The test switch replaces the real call, so the failure path can be exercised while
  // accelerators work normally.
  Expected<void, std::string> disabled = switches_.fail_webview_gate
                                             ? std::unexpected(std::string("forced by the test switch"))
                                             : window_->disable_browser_accelerators();
  if (!disabled) {
    fail_webview_gate(
        fmt::format("failed to disable browser accelerators window={}: {}", window_->label(), disabled.error()));
    return;
  }
  // Marked complete before the page state is read, so later activations are no longer held back by
  // the gate.
  services_.presence.complete_webview_gate();
  recovery_gate_.release(true);
  bool ready_or_failed = false;
  {
    // The inner scope ends the lock before restore_main_window, which receives the same presence
    // object.
    auto shell = services_.presence.page().lock();
    ready_or_failed = shell->ready || shell->failed;
  }
  // A failed page opens the window as well, since waiting for readiness would keep it hidden.
  // Otherwise the window is left for the frontend's readiness to show.
  if (ready_or_failed) {
    restore_main_window(app_, services_.presence, "webview-safety-gate");
    LOG_INFO(kShellLogTarget, "disabled native WebView2 browser accelerators and opened window={}", window_->label());
  } else {
    LOG_INFO(kShellLogTarget, "disabled native WebView2 browser accelerators window={}; waiting for frontend readiness",
             window_->label());
  }
}

void Desktop::fail_webview_gate(const std::string& message) {
  LOG_ERROR(kShellLogTarget, "WebView2 release safety gate failed: {}", message);
  services_.presence.fail_webview_gate();
  recovery_gate_.release(false);
  // Flushed before the box, which blocks until the user answers; the log is then complete even if
  // the process is killed meanwhile.
  flush_file_logging();
  shell::gtk::show_blocking_error(std::string(kStartupErrorTitle), fmt::format("{}\n\n{}", kStartupErrorLead, message));
  // Approval must come before the request, because leave asks the exit handler and an unapproved
  // quit can be turned down.
  services_.presence.approve_quit();
  request_exit(1);
  // Whatever asked to leave while the box was open, the start failed.
  exit_code_ = 1;
}

// --- command calls of the page -----------------------------------------------------------

void Desktop::on_command_call(shell::BridgeMessage call, shell::BridgeReply reply) {
  // The resolver must be built before the next statement, which moves the name out of the call. It
  // owns the reply, so the answer can still be delivered after this function has returned.
  CommandResolver resolver(call.name, [reply = std::move(reply)](CommandAnswer answer) {
    reply(answer.kind == CommandAnswer::Kind::Resolve, std::move(answer.json));
  });
  handle_command_call(services_.commands, CommandCall{std::move(call.name), std::move(call.payload), call.callback,
                                                      call.error, &app_, std::move(resolver)});
}

// --- single-instance activation ------------------------------------------------------

void Desktop::on_second_instance(const std::string& text) {
  // The counts serve the log line only: text that is not a JSON object leaves 0 and false, and the
  // activation still goes ahead. The arguments themselves are not logged.
  size_t args_count = 0;
  bool cwd_present = false;
  if (auto activation = json::parse(text); activation && activation->is_object()) {
    if (const json::Json* args = json::find(*activation, "args"); args && args->is_array()) args_count = args->size();
    if (const json::Json* cwd = json::find(*activation, "cwd"); cwd && cwd->is_string())
      cwd_present = !cwd->get<std::string>().empty();
  }
  LOG_INFO(kShellLogTarget, "single-instance activation requested args_count={} cwd_present={}", args_count,
           cwd_present ? "true" : "false");
  // Noted before the gate is tested, so an activation that arrives too early is still recorded in
  // the page state.
  const bool waits = note_activation(services_.presence.page());
  if (!services_.presence.webview_gate_complete()) {
    LOG_INFO(kShellLogTarget, "single-instance activation queued WebView2 safety gate incomplete");
    request_main_attention(app_, "single-instance-webview-gated");
    return;
  }
  // With the gate complete, waits decides: false brings the window up at once, true only asks for
  // attention until the frontend is ready.
  if (!waits) {
    restore_main_window(app_, services_.presence, "single-instance");
    return;
  }
  LOG_INFO(kShellLogTarget, "single-instance activation queued frontend_ready=false");
  request_main_attention(app_, "single-instance-queued");
}

// --- the end -------------------------------------------------------------------------------

void Desktop::finish() {
  // Posted calls are stopped first, so that none runs against the desktop during the shutdown.
  shell::gtk::stop_main_thread_calls();
  flush_file_logging();
  if (restart_) {
    instance_.reset();  // the new process becomes the running manager
    // Returns only on failure, because success replaces the process image. On failure the error is
    // logged and the process ends below with the stored exit code.
    execv("/proc/self/exe", argv_);
    LOG_ERROR(kShellLogTarget, "process restart failed: {}", std::strerror(errno));
    flush_file_logging();
  }
  std::fflush(stdout);
  // Skips destructors and exit handlers, so pool threads cannot meet half-destroyed objects; that
  // is why the log and stdout are flushed by hand before it.
  std::_Exit(exit_code_);
}

}  // namespace morva
