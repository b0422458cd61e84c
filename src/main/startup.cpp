/*
 * Takes the process from its start to the running desktop, and holds the web view's navigation
 * rules and the gate for recovery work. run first settles which instance this is: a start that
 * hands its activation over returns 0, one whose hand-over fails logs the reason and returns 1,
 * and any other goes on to build services, registry, commands, configuration and desktop. The
 * listener's callback and run share one atomic desktop pointer, which covers activations that
 * arrive during the build. Configuration is built on a thread of its own, and a failure there ends
 * the process with code 101.
 */
#include "src/main/startup.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "shell/gtk/desktop_gtk.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/web_window.hpp"
#include "src/app/store/app_identity.hpp"
#include "src/app/store/logging.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/window/app_config.hpp"
#include "src/core/dispatcher.hpp"
#include "src/core/log_targets.hpp"
#include "src/core/runtime.hpp"
#include "src/main/desktop.hpp"
#include "src/main/services.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;

constexpr size_t kConfigStackBytes = 8'388'608;

// The compiled-in configuration needs more stack than the main thread has.
AppConfig build_config_on_large_stack() {
  // Lives on the caller's stack and is filled by the thread; an empty config after the join means
  // that failure holds the reason.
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
        // An exception leaving a thread's start function would terminate the process without
        // giving the reason, so both handlers turn it into text for the caller.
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
  // The join keeps job alive until the thread is done with it and makes the thread's writes
  // visible here.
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
  // A folder that cannot be read, for example one deleted since, is sent as an empty string rather
  // than failing the hand-over.
  activation["cwd"] = ec ? std::string() : text::lossy_utf8(cwd.native());
  return json::compact(activation);
}

std::string host_text(const UriParts& url) {
  return url.has_authority && !url.host.empty() ? url.host : std::string("<none>");
}

// "scheme=… host=…" of a refused address, also when it does not parse.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
  // A wider grammar than is_allowed_navigation uses: a refused //example.com/x has no scheme, yet
  // its host still reaches the log.
  const auto parsed = parse_uri(url, UriGrammar::UriReference);
  if (!parsed) return {"<none>", "<none>"};
  return {parsed->scheme.value_or("<none>"), host_text(*parsed)};
}

}  // namespace

// Each test refuses on a mismatch, and an address without a port passes once the earlier tests
// hold. With app_scheme https, port 443 passes and 8443 does not; with a scheme other than http or
// https an explicit port is refused whatever its number.
bool is_allowed_navigation(std::string_view url, std::string_view app_scheme) {
  const auto parsed = parse_uri(url, UriGrammar::Uri);
  if (!parsed || !parsed->has_authority) return false;
  if (parsed->scheme != app_scheme) return false;
  if (parsed->host != shell::gtk::kAssetHost) return false;
  if (parsed->has_userinfo) return false;
  if (!parsed->port) return true;
  const std::string_view port = *parsed->port;
  if (app_scheme == "http") return port == "80";
  if (app_scheme == "https") return port == "443";
  return false;
}

// Only scheme and host go to the log, so the path and query of a refused address stay out of it.
bool on_navigation_request(std::string_view url, std::string_view app_scheme) {
  if (is_allowed_navigation(url, app_scheme)) return true;
  const auto [scheme, host] = scheme_and_host(url);
  LOG_WARN(kShellLogTarget, "blocked top-level webview navigation scheme={} host={}", scheme, host);
  return false;
}

bool on_new_window_request(std::string_view url) {
  const auto [scheme, host] = scheme_and_host(url);
  LOG_WARN(kShellLogTarget, "blocked webview new-window request scheme={} host={}", scheme, host);
  return false;
}

// The callback only posts the work, so the thread that releases the gate does not run the
// recoveries itself. It keeps a reference to pool, which must therefore outlive the release.
void startup_recovery(StartupLatch& gate, asio::thread_pool& pool, std::function<void()> recoveries) {
  gate.on_release([&pool, recoveries = std::move(recoveries)](bool passed) {
    if (!passed) {
      LOG_WARN(kShellLogTarget, "{}", kSkippedRecoveryLine);
      return;
    }
    asio::post(pool, recoveries);
  });
}

void die(int code, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  // _Exit runs no destructors and no exit handlers, so buffered log lines could be lost without
  // this flush.
  log::logger().flush();
  std::_Exit(code);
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

int run(int argc, char** argv, const shell::AssetTable& assets) {
  // A second start hands its activation to the running manager and ends.
  // The listener's thread reads it; it is set once the desktop exists.
  static std::atomic<Desktop*> desktop{nullptr};
  std::unique_ptr<shell::InstanceListener> listener;
  auto role =
      shell::acquire_single_instance(shell::single_instance_folder(kAppIdentifier), activation_text(argc, argv), [] {
        // Null until run stores the desktop; an activation in that time does nothing here and is
        // left to the direct call after the store.
        if (Desktop* running = desktop.load()) running->activation_arrived();
      });
  // Called only once the role is known, so a start that hands over its activation never starts
  // file logging.
  auto start_logging = [] {
    if (const std::optional<fs::path> logs = app_log_dir()) {
      if (auto started = start_file_logging(*logs); !started)
        LOG_WARN(kShellLogTarget, "file logging unavailable: {}", started.error());
    }
  };
  if (role) {
    if (std::holds_alternative<shell::HandedOver>(*role)) {
      LOG_INFO(kShellLogTarget, "another Morva App Manager is running; activation handed over");
      return 0;
    }
    if (const auto* failed = std::get_if<shell::HandOverFailed>(&*role)) {
      // Never a second manager beside the running one: say why in the log
      // the user reads, and end.
      start_logging();
      LOG_ERROR(kShellLogTarget,
                "another Morva App Manager holds the instance lock but did not take the activation; exiting: {}",
                failed->reason);
      flush_file_logging();
      return 1;
    }
    listener = std::move(std::get<std::unique_ptr<shell::InstanceListener>>(*role));
  } else {
    LOG_WARN(kShellLogTarget, "single-instance activation unavailable: {}", role.error());
  }

  start_logging();
  log::set_target_min_level(kWindowSystemLogTarget, log::Level::Warn);
  log::set_target_min_level(kWebViewLogTarget, log::Level::Warn);
  shell::gtk::route_glib_logs(kWindowSystemLogTarget, kWebViewLogTarget);

  // The services of the process and the shared state over them, built once;
  // like the desktop, they live until the process ends.
  auto* application = new ManagerApplication(system_services());
  auto* runtime = new Runtime();
  auto* registry = new StateRegistry();
  application->register_with(*registry);
  auto* commands = new CommandContext{command_table(), *runtime, *registry};
  auto* config = new AppConfig(build_config_on_large_stack());

  auto* created = new Desktop(assets, std::move(listener), argv,
                              DesktopServices{application->state, application->presence, *runtime, *commands, *config,
                                              *application->services.theme});
  // Stored before the direct call: an activation landing between the two then reaches the
  // callback, while the reverse order could miss it.
  desktop.store(created);
  // Activations that arrived before the desktop existed are taken now.
  created->activation_arrived();
  created->run(argc, argv);
}

}  // namespace morva
