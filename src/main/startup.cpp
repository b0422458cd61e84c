#include "src/main/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/gtk/asset_server.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/desktop_gtk.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/web_window.hpp"
#include "src/app/app_config.hpp"
#include "src/app/app_identity.hpp"
#include "src/app/logging.hpp"
#include "src/app/paths.hpp"
#include "src/commands/shell.hpp"
#include "src/dispatcher.hpp"
#include "src/main/services.hpp"
#include "src/runtime.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using shell::gtk::WebWindow;

constexpr const char* kTarget = "morva_app_manager_lib";
constexpr size_t kConfigStackBytes = 8'388'608;

// The names of the build target, not of the host: this is the Windows build.
constexpr std::string_view kBuildOs = "windows";
#if defined(__aarch64__)
constexpr std::string_view kBuildArch = "aarch64";
#else
constexpr std::string_view kBuildArch = "x86_64";
#endif

// Switches that let the window tests force the paths a healthy machine never
// takes. Development builds only; a release build ignores the variables.
struct TestSwitches {
  bool fail_webview_gate = false;
  std::optional<std::chrono::milliseconds> frontend_ready_timeout;

  static TestSwitches from_environment() {
    TestSwitches switches;
#ifdef MORVA_SHELL_TEST_SWITCHES
    if (const char* gate = std::getenv("JXO_TEST_FAIL_WEBVIEW_GATE"); gate && std::string_view(gate) == "1")
      switches.fail_webview_gate = true;
    if (const char* ms = std::getenv("JXO_TEST_FRONTEND_READY_TIMEOUT_MS"); ms && *ms) {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(ms, &end, 10);
      if (end && *end == '\0') switches.frontend_ready_timeout = std::chrono::milliseconds(value);
    }
#endif
    return switches;
  }
};

[[noreturn]] void die(int code, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  log::logger().flush();
  std::_Exit(code);
}

// The compiled-in configuration needs more stack than the main thread has.
AppConfig build_config_on_large_stack() {
  struct Job {
    std::optional<AppConfig> config;
    std::string failure;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStackBytes);
  pthread_t thread{};
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->config = generate_context();
        } catch (const std::exception& failure) {
          job->failure = failure.what();
        } catch (...) {
          job->failure = "unknown exception";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) die(101, "unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.config) die(101, "construction of the compiled-in application configuration panicked: " + job.failure);
  return std::move(*job.config);
}

// The activation a second start hands over: its arguments and folder.
std::string activation_text(int argc, char** argv) {
  json::Json args = json::Json::array();
  for (int i = 0; i < argc; ++i) args.push_back(text::lossy_utf8(argv[i]));
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  json::Json activation = json::Json::object();
  activation["args"] = std::move(args);
  activation["cwd"] = ec ? std::string() : text::lossy_utf8(cwd.native());
  return json::compact(activation);
}

std::string host_text(const boost::urls::url_view& url) {
  return url.has_authority() && !url.encoded_host().empty() ? std::string(url.encoded_host()) : std::string("<none>");
}

// "scheme=… host=…" of a refused address, also when it does not parse.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return {"<none>", "<none>"};
  const std::string scheme = parsed->has_scheme() ? std::string(parsed->scheme()) : std::string("<none>");
  return {scheme, host_text(*parsed)};
}

}  // namespace

bool is_allowed_navigation(std::string_view url, std::string_view app_scheme) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return false;
  if (parsed->scheme() != app_scheme) return false;
  if (parsed->encoded_host() != shell::gtk::kAssetHost) return false;
  if (parsed->has_userinfo()) return false;
  if (!parsed->has_port()) return true;
  const std::string_view port = parsed->port();
  if (app_scheme == "http") return port == "80";
  if (app_scheme == "https") return port == "443";
  return false;
}

bool on_navigation_request(std::string_view url, std::string_view app_scheme) {
  if (is_allowed_navigation(url, app_scheme)) return true;
  const auto [scheme, host] = scheme_and_host(url);
  LOG_WARN(kTarget, "blocked top-level webview navigation scheme={} host={}", scheme, host);
  return false;
}

bool on_new_window_request(std::string_view url) {
  const auto [scheme, host] = scheme_and_host(url);
  LOG_WARN(kTarget, "blocked webview new-window request scheme={} host={}", scheme, host);
  return false;
}

void startup_recovery(ManagerState& state) {
  while (true) {
    if (state.webview_gate_failed.load()) {
      LOG_WARN(kTarget, "{}", kSkippedRecoveryLine);
      return;
    }
    if (state.webview_gate_complete.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The recoveries of unfinished transactions run here, in order, once the
  // modules that own them exist.
}

std::optional<std::string> config_health_warning(const ConfigHealth& health) {
  if (health.healthy()) return std::nullopt;
  auto optional_view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  return fmt::format("config health not ok: settings={} provenance={} unknown_source={} detail={}",
                     to_string(health.settings_status), to_string(health.provenance_status),
                     text::debug_optional(optional_view(health.unknown_source)),
                     text::debug_optional(optional_view(health.detail)));
}

namespace {

// The running program: the shared state and everything the shell gives the
// commands. Built once on the main thread; it lives until the process ends.
class Desktop final : public shell::ProcessExit {
 public:
  Desktop(const shell::AssetTable& assets, std::unique_ptr<shell::InstanceListener> instance, char** argv)
      : switches_(TestSwitches::from_environment()), instance_(std::move(instance)), argv_(argv), assets_(assets) {}

  // Start-up after the single-instance check and the logger, in order: the
  // shared state, the handlers, the configuration, the window system, and
  // the setup hook that runs once the loop is ready.
  [[noreturn]] void run(int argc, char** argv) {
    services_ = system_services();
    state_ = std::make_unique<ManagerState>(services_.downloads);
    registry_.manage(*state_);
    services_.register_with(registry_);
    commands_.emplace(CommandContext{command_table(), runtime_, registry_});
    install_handlers();

    config_.emplace(build_config_on_large_stack());

    if (!gtk_init_check(&argc, &argv)) die(101, "failed to build Morva App Manager: the display cannot be opened");
    shell::gtk::adopt_main_thread();
    server_.emplace(assets_, config_->csp);
    shell::gtk::register_asset_scheme(*server_);
    complete_app_handle();

    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<Desktop*>(self)->setup();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    finish();
  }

  void request_exit(int code) override { leave(code, /*restart=*/false); }
  void request_restart() override { leave(0, /*restart=*/true); }

  // Called on the listener's thread after a second start handed over.
  void activation_arrived() {
    shell::gtk::post_to_main([this] {
      if (!instance_ || !state_) return;
      for (const std::string& text : instance_->take_activations()) on_second_instance(text);
    });
  }

 private:
  // The exit request: the exit handler lets it through (an approved quit)
  // or keeps the program running.
  void leave(int code, bool restart) {
    auto decide = [this, code, restart] {
      if (exiting_ || !on_exit_requested(app_, *state_)) return;
      exiting_ = true;
      restart_ = restart;
      exit_code_ = code;
      gtk_main_quit();
    };
    if (shell::gtk::on_main_thread())
      decide();
    else
      shell::gtk::post_to_main(decide);
  }

  void install_handlers() {
    app_.dialogs = &dialogs_;
    app_.opener = &opener_;
    app_.installer = &installer_;
    app_.process = this;
    app_.clock = real_clock();
    if (switches_.frontend_ready_timeout) app_.frontend_ready_timeout = *switches_.frontend_ready_timeout;
    app_.run_blocking = [this](std::function<void()> job) { asio::post(runtime_.blocking_pool(), std::move(job)); };
  }

  void complete_app_handle() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) program = argv_[0];
    autostart_.emplace(std::string(kAppIdentifier), config_->product_name, program);
    app_.autostart = &*autostart_;
    ManagerUpdateContext update;
    update.config = config_->updater;
    update.current_version = config_->version_text;
    update.target = manager_update_target(state_->host_arch);
    app_.manager_update = std::move(update);
  }

  // --- setup ------------------------------------------------------------------------------

  void setup() {
    if (auto created = create_main_window(); !created) {
      LOG_ERROR(kTarget, "setup failed: {}", created.error());
      die(1, "Morva App Manager setup failed: " + created.error());
    }
    LOG_INFO(kTarget, "Morva App Manager v{} starting (os={}, arch={})", config_->version_text, kBuildOs, kBuildArch);
    if (const auto* smoke = std::get_if<paths::SmokeValid>(&std::as_const(smoke_)); smoke)
      LOG_INFO(kTarget, "packaged smoke run id={} data_dir_isolated=true", smoke->run_id);
    if (const std::optional<fs::path> logs = app_log_dir())
      asio::post(runtime_.blocking_pool(), [dir = *logs] { prune_old_logs(dir, kKeptLogFiles); });
    asio::post(runtime_.blocking_pool(), [state = state_.get()] { startup_recovery(*state); });
    const ConfigHealth health = state_->config_health.copy();
    if (std::optional<std::string> warning = config_health_warning(health)) {
      LOG_WARN(kTarget, "{}", *warning);
      if (app_.main_window) (void)app_.main_window->emit("app://config-health", json::compact(to_json(health)));
    }
  }

  std::expected<void, std::string> create_main_window() {
    const WindowConfig* config = config_->find_window(kMainWindowLabel);
    if (!config) return std::unexpected(std::string("missing main window config"));
    // The shell serves the interface under its own secure scheme; only that
    // origin may fill the window.
    app_scheme_ = std::string(shell::gtk::kAssetScheme);
    std::vector<std::string> granted;
    for (const GrantedOperation& grant : config_->granted)
      if (grant.window == config->label) granted.push_back(grant.operation);

    shell::gtk::WebWindowOptions options;
    options.label = config->label;
    options.title = config->title;
    options.width = config->width;
    options.height = config->height;
    options.centered = config->centered;
    options.resizable = config->resizable;
    options.decorations = config->decorations;
    options.transparent = config->transparent;
    options.start_url = shell::gtk::asset_url(config->page);
    options.user_agent = std::string(shell::kWindowsUserAgent);
    options.bridge_script = shell::bridge_script(granted);

    shell::gtk::WebWindowHandlers handlers;
    handlers.navigation = [this](const std::string& url) { return on_navigation_request(url, app_scheme_); };
    handlers.new_window_refused = [](const std::string& url) { on_new_window_request(url); };
    handlers.page_load = [this](shell::gtk::PageLoad load) {
      on_page_load(app_, *state_, kMainWindowLabel,
                   load == shell::gtk::PageLoad::Started ? PageLoadEvent::Started : PageLoadEvent::Finished);
    };
    handlers.bridge_message = [this](std::string message) { on_bridge_message(std::move(message)); };
    handlers.close_requested = [this] { on_close_requested(app_, *state_, kMainWindowLabel); };

    auto window = WebWindow::create(std::move(options), std::move(handlers));
    if (!window) return std::unexpected(window.error());
    window_ = std::move(*window);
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

  void run_safety_gate() {
    std::expected<void, std::string> disabled = switches_.fail_webview_gate
                                                    ? std::unexpected(std::string("forced by the test switch"))
                                                    : window_->disable_browser_accelerators();
    if (!disabled) {
      fail_webview_gate(fmt::format("failed to disable browser accelerators window={}: {}", window_->label(),
                                    disabled.error()));
      return;
    }
    state_->webview_gate_complete.store(true);
    bool ready_or_failed = false;
    {
      auto shell = state_->shell.lock();
      ready_or_failed = shell->ready || shell->failed;
    }
    if (ready_or_failed) {
      restore_main_window(app_, *state_, "webview-safety-gate");
      LOG_INFO(kTarget, "disabled native WebView2 browser accelerators and opened window={}", window_->label());
    } else {
      LOG_INFO(kTarget, "disabled native WebView2 browser accelerators window={}; waiting for frontend readiness",
               window_->label());
    }
  }

  void fail_webview_gate(const std::string& message) {
    LOG_ERROR(kTarget, "WebView2 release safety gate failed: {}", message);
    state_->webview_gate_failed.store(true);
    flush_file_logging();
    shell::gtk::show_blocking_error(std::string(kStartupErrorTitle), fmt::format("{}\n\n{}", kStartupErrorLead, message));
    state_->quit_approved.store(true);
    request_exit(1);
    // Whatever asked to leave while the box was open, the start failed.
    exit_code_ = 1;
  }

  // --- the script bridge -------------------------------------------------------------------

  void answer(uint32_t callback, bool resolved, std::string json_text) {
    shell::gtk::post_to_main([this, callback, resolved, text = std::move(json_text)] {
      if (window_) window_->run_script(shell::answer_script(callback, resolved, text));
    });
  }

  void on_bridge_message(std::string text) {
    auto message = shell::parse_bridge_message(text);
    if (!message) {
      LOG_WARN(kWebViewLogTarget, "bridge message refused: {}", message.error());
      return;
    }
    const uint32_t callback = message->callback;
    if (message->payload_error) {
      LOG_WARN(kWebViewLogTarget, "bridge payload refused name={}: {}", message->name, *message->payload_error);
      answer(callback, false,
             json::compact(json::Json(fmt::format("invalid payload for `{}`: {}", message->name, *message->payload_error))));
      return;
    }
    if (message->kind == shell::BridgeMessage::Kind::Operation) return run_operation(*message);
    CommandResolver resolver(message->name, [this, callback](CommandAnswer reply) {
      answer(callback, reply.kind == CommandAnswer::Kind::Resolve, std::move(reply.json));
    });
    handle_command_call(*commands_, CommandCall{std::move(message->name), std::move(message->payload), callback,
                                                message->error, &app_, std::move(resolver)});
  }

  void run_operation(const shell::BridgeMessage& message) {
    const uint32_t callback = message.callback;
    if (!config_->is_granted(message.name, window_->label())) {
      LOG_WARN(kWebViewLogTarget, "shell operation refused op={} window={}", message.name, window_->label());
      answer(callback, false, json::compact(json::Json(fmt::format("{} is not allowed in this window", message.name))));
      return;
    }
    if (message.name == "process:restart") {
      if (auto restarted = restart_application(app_, *state_); !restarted) {
        answer(callback, false, json::compact(to_frontend_error(restarted.error()).to_json()));
        return;
      }
      answer(callback, true, "null");
      return;
    }
    if (message.name == "dialog:open") {
      auto opened = shell::gtk::open_file_dialog(window_->native(), message.payload, [this, callback](json::Json chosen) {
        answer(callback, true, json::compact(chosen));
      });
      if (!opened) answer(callback, false, json::compact(json::Json(opened.error())));
      return;
    }
    if (message.name == "event:listen" || message.name == "event:unlisten") {
      answer(callback, true, "null");  // listeners live in the page
      return;
    }
    auto result = window_->window_operation(message.name);
    if (result)
      answer(callback, true, std::move(*result));
    else
      answer(callback, false, json::compact(json::Json(result.error())));
  }

  // --- single-instance activation ------------------------------------------------------

  void on_second_instance(const std::string& text) {
    size_t args_count = 0;
    bool cwd_present = false;
    if (auto activation = json::parse(text); activation && activation->is_object()) {
      if (const json::Json* args = json::find(*activation, "args"); args && args->is_array()) args_count = args->size();
      if (const json::Json* cwd = json::find(*activation, "cwd"); cwd && cwd->is_string())
        cwd_present = !cwd->get<std::string>().empty();
    }
    LOG_INFO(kTarget, "single-instance activation requested args_count={} cwd_present={}", args_count,
             cwd_present ? "true" : "false");
    const bool waits = note_activation(state_->shell);
    if (!state_->webview_gate_complete.load()) {
      LOG_INFO(kTarget, "single-instance activation queued WebView2 safety gate incomplete");
      request_main_attention(app_, "single-instance-webview-gated");
      return;
    }
    if (!waits) {
      restore_main_window(app_, *state_, "single-instance");
      return;
    }
    LOG_INFO(kTarget, "single-instance activation queued frontend_ready=false");
    request_main_attention(app_, "single-instance-queued");
  }

  // --- the end -------------------------------------------------------------------------------

  [[noreturn]] void finish() {
    shell::gtk::stop_main_thread_calls();
    flush_file_logging();
    if (restart_) {
      instance_.reset();  // the new process becomes the running manager
      execv("/proc/self/exe", argv_);
      LOG_ERROR(kTarget, "process restart failed: {}", std::strerror(errno));
      flush_file_logging();
    }
    std::fflush(stdout);
    std::_Exit(exit_code_);
  }

  TestSwitches switches_;
  std::unique_ptr<shell::InstanceListener> instance_;
  char** argv_;
  const shell::AssetTable& assets_;
  paths::PackagedSmokeRun smoke_ = paths::packaged_smoke_data_dir();
  ManagerServices services_;
  std::unique_ptr<ManagerState> state_;
  Runtime runtime_;
  StateRegistry registry_;
  std::optional<CommandContext> commands_;
  std::optional<AppConfig> config_;
  std::optional<shell::AssetServer> server_;
  AppHandle app_;
  shell::gtk::GtkDialogs dialogs_;
  shell::gtk::GioOpener opener_;
  shell::gtk::DetachedInstaller installer_;
  std::optional<shell::XdgAutostart> autostart_;
  std::unique_ptr<WebWindow> window_;
  std::string app_scheme_;
  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

}  // namespace

int run(int argc, char** argv, const shell::AssetTable& assets) {
  // A second start hands its activation to the running manager and ends.
  // The listener's thread reads it; it is set once the desktop exists.
  static std::atomic<Desktop*> desktop{nullptr};
  std::unique_ptr<shell::InstanceListener> listener;
  auto role = shell::acquire_single_instance(shell::single_instance_folder(kAppIdentifier), activation_text(argc, argv),
                                             [] {
                                               if (Desktop* running = desktop.load()) running->activation_arrived();
                                             });
  auto start_logging = [] {
    if (const std::optional<fs::path> logs = app_log_dir()) {
      if (auto started = start_file_logging(*logs); !started)
        LOG_WARN(kTarget, "file logging unavailable: {}", started.error());
    }
  };
  if (role) {
    if (std::holds_alternative<shell::HandedOver>(*role)) {
      LOG_INFO(kTarget, "another Morva App Manager is running; activation handed over");
      return 0;
    }
    if (const auto* failed = std::get_if<shell::HandOverFailed>(&*role)) {
      // Never a second manager beside the running one: say why in the log
      // the user reads, and end.
      start_logging();
      LOG_ERROR(kTarget,
                "another Morva App Manager holds the instance lock but did not take the activation; exiting: {}",
                failed->reason);
      flush_file_logging();
      return 1;
    }
    listener = std::move(std::get<std::unique_ptr<shell::InstanceListener>>(*role));
  } else {
    LOG_WARN(kTarget, "single-instance activation unavailable: {}", role.error());
  }

  start_logging();
  log::set_target_min_level(kWindowSystemLogTarget, log::Level::Warn);
  log::set_target_min_level(kWebViewLogTarget, log::Level::Warn);
  shell::gtk::route_glib_logs(kWindowSystemLogTarget, kWebViewLogTarget);

  auto* created = new Desktop(assets, std::move(listener), argv);
  desktop.store(created);
  // Activations that arrived before the desktop existed are taken now.
  created->activation_arrived();
  created->run(argc, argv);
}

}  // namespace morva
