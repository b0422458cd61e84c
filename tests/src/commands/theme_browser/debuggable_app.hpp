#pragma once
// What the theme commands' suites share: the application's states over the
// engine's own install detection and a theme service whose DevTools waits
// are shrunk, the dispatcher, and the app stand-in installed as a managed
// portable copy that starts with or without its debugging port. Every test
// of these suites holds the lock of the app's fixed port.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "engines/theme/cdp/discovery.hpp"
#include "engines/theme/cdp/http.hpp"
#include "engines/theme/cdp/session.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/install_location.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva::testing {

// The DevTools probe's limit in these suites: roomy, so that a loaded
// machine's slow answer is still an answer; the case of an endpoint that
// never answers shrinks it.
inline constexpr std::chrono::milliseconds kProbeLimit{5000};
// The language proxy's port that the launches' PAC address names.
inline constexpr uint16_t kPacPort = 19443;

// Whether the app's port answers as a DevTools endpoint.
inline bool app_port_answers() {
  AsyncRunner runner(1);
  morva_theme_engine::CdpTimings timings;
  timings.version = std::chrono::milliseconds(500);
  return runner.run(morva_theme_engine::cdp_browser_ws_url(morva_theme_engine::kDevToolsPort, timings));
}

// The stand-in as a managed portable copy in the settings' install root.
class DebuggableApp {
 public:
  explicit DebuggableApp(IsolatedHome& home, std::string version = "26.715.3",
                         std::string page = "settings/app-715.html?appVersion=26.715.3")
      : root_(home.root() / "Programs" / "Morva"), log_(home.root() / "launches.jsonl") {
    home.env().set("MORVA_APP_STANDIN_LOG", log_.string());
    morva_win_engine::testing::PortableFixture fixture;
    fixture.app_version = version;
    json::Json behaviour = json::Json::object();
    behaviour["devtoolsPage"] = page;
    fixture.behaviour = json::compact(behaviour);
    morva_win_engine::testing::write_portable_install(root_, fixture);
    AppSettings settings = load_settings().settings;
    settings.install_root = root_.string();
    MUST(save_settings(settings));
    ProvenanceStore store = load_provenance().store;
    new_managed_record(store, root_.string(), morva_win_engine::pack_version(version), "manager-installed");
    MUST(save_provenance(store));
  }
  ~DebuggableApp() {
    stop();
    close_launched();
    morva_win_engine::testing::kill_running_standins(log_);
  }
  DebuggableApp(const DebuggableApp&) = delete;
  DebuggableApp& operator=(const DebuggableApp&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path exe() const { return root_ / "Morva.exe"; }
  std::vector<json::Json> launches() const { return morva_win_engine::testing::standin_launches(log_); }

  // Started as the manager starts it, with its debugging port; returns once
  // the endpoint answers (the window has loaded by then).
  void start() {
    process_.emplace(exe(), std::vector<std::string>{
                                "--remote-debugging-address=127.0.0.1",
                                "--remote-debugging-port=" + std::to_string(morva_theme_engine::kDevToolsPort)});
    if (!eventually(app_port_answers, std::chrono::seconds(60))) ADD_FAILURE() << "the app's endpoint never answered";
  }
  // Started without the port.
  void start_plain() { process_.emplace(exe()); }
  // From now on a start with the port opens no endpoint (one running keeps
  // its own).
  void open_no_endpoint() { write_file(root_ / "standin.json", "{}"); }
  // Every copy the manager started asked to close, as closing the app does;
  // returns once none runs and nothing listens on the port.
  void close_launched() {
    for (const json::Json& launch : launches())
      if (morva_win_engine::testing::standin_still_runs(launch, log_)) ::kill(launch["pid"].get<int>(), SIGTERM);
    const auto ended = [&] {
      for (const json::Json& launch : launches())
        if (morva_win_engine::testing::standin_still_runs(launch, log_)) return false;
      return !app_port_answers();
    };
    if (!eventually(ended, std::chrono::seconds(30))) ADD_FAILURE() << "a copy the manager started outlived its close";
  }
  // Ended as closing it ends it; returns once nothing listens on the port.
  void stop() {
    if (!process_) return;
    process_.reset();
    if (!eventually([] { return !app_port_answers(); }, std::chrono::seconds(30)))
      ADD_FAILURE() << "the app's endpoint outlived the app";
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path log_;
  std::optional<Spawned> process_;
};

// What the suites whose commands stop and start the app change of the
// commands' limits.
using RoadTimings = std::function<void(ThemeCommandTimings&)>;

class ThemeCommandsFixture : public ::testing::Test {
 protected:
  // `renderer_limit`: how long a command waits for a verified renderer.
  // With `roads`, the commands stop and start the app themselves: the
  // limits as `roads` leaves them, the language proxy's state fixed (none is
  // started), and every wait of the launcher (a launched copy's first
  // seconds, the close grace, the settle pause) on a fake clock, so that it
  // costs next to nothing while the app's processes get to run.
  explicit ThemeCommandsFixture(std::chrono::milliseconds probe_limit = kProbeLimit,
                                std::chrono::milliseconds renderer_limit = std::chrono::seconds(10),
                                RoadTimings roads = {})
      : states(services(probe_limit, renderer_limit, roads ? &launch_clock : nullptr, roads)) {
    states.attach(harness);
  }
  // A daemon still running when the runtime goes would be torn down with
  // it: its theme channel is closed here and its end awaited.
  ~ThemeCommandsFixture() override {
    auto status = run([&]() -> boost::asio::awaitable<std::optional<morva_theme_engine::StatusReceiver>> {
      auto held = co_await theme().session().lock();
      held.session.theme_sender.reset();
      std::optional<morva_theme_engine::StatusReceiver> receiver = std::move(held.session.status_receiver);
      held.session.status_receiver.reset();
      co_return receiver;
    }());
    if (status && !eventually([&] { return !status->has_senders(); }, std::chrono::seconds(30)))
      ADD_FAILURE() << "the theme daemon did not end";
  }

  static ManagerServices services(std::chrono::milliseconds probe_limit, std::chrono::milliseconds renderer_limit,
                                  Clock* launch_clock, const RoadTimings& roads) {
    ManagerServices out = standin_services();
    out.install_probe = std::make_unique<EngineInstallProbe>();
    ThemeCommandTimings timings;
    timings.cdp.version = probe_limit;
    timings.cdp.discovery_pause = std::chrono::milliseconds(20);
    timings.renderer_limit = renderer_limit;
    if (roads) {
      roads(timings);
      out.launcher.clock = launch_clock;
      out.i18n_proxy = std::make_unique<morva_win_engine::I18nProxy>([] {
        return morva_win_engine::I18nProxyState{true, kPacPort};
      });
    }
    morva_theme_engine::DaemonTimings daemon;
    daemon.cycle = std::chrono::milliseconds(50);
    daemon.cdp = timings.cdp;
    out.theme = std::make_unique<ThemeService>(*out.theme_store, out.theme_peers(), timings, daemon);
    return out;
  }

  ThemeService& theme() { return *states.services.theme; }
  std::filesystem::path store() const { return home.data_dir() / "local-data" / "themes"; }

  void write_theme(const std::string& id, const std::optional<json::Json>& section) {
    json::Json extra = json::Json::object();
    if (section) extra["morvaTheme"] = *section;
    write_file(store() / id / "theme.json", theme_manifest(id, extra));
    write_file(store() / id / "theme.css", "body { --fixture: " + id + "; }");
  }

  std::filesystem::path config_path() const { return home.home() / ".morva" / "config.toml"; }
  std::filesystem::path stash_path() const { return home.data_dir() / "morva-theme-tryon-stash.json"; }
  std::filesystem::path tx_root() const { return home.data_dir() / "morva-theme-native-tx"; }

  // The renderer's settings store, read in the app's window.
  std::string renderer_store() {
    const json::Json value = evaluate_in_app("JSON.stringify(window.__fixtureSettings.store)");
    return value.is_string() ? value.get<std::string>() : json::compact(value);
  }
  // Evaluates `expression` in the app's window; its value.
  json::Json evaluate_in_app(const std::string& expression) {
    AsyncRunner runner(1);
    return runner.run([&]() -> boost::asio::awaitable<json::Json> {
      auto found = co_await morva_theme_engine::cdp_connect_verified_renderer(morva_theme_engine::kDevToolsPort,
                                                                              std::chrono::seconds(10));
      if (!found) co_return json::Json(found.error().to_string());
      auto value = co_await morva_theme_engine::cdp_evaluate(found->front().session, expression);
      for (const auto& renderer : *found) morva_theme_engine::cdp_close(renderer.session);
      co_return value ? *value : json::Json(value.error().to_string());
    }());
  }
  // The stash's settings, compact, or "none".
  std::string stash() const {
    const auto read = read_tryon_stash();
    if (!read) return "none";
    return read->theme_id + " " + json::compact(json::to_json(read->settings));
  }
  std::optional<std::string> active_theme() const { return load_settings().settings.morva_theme; }
  // "running" or "stopped", then the arguments of each launch the
  // stand-in logged, one bracket each.
  std::string app_state(const DebuggableApp& app) {
    std::string out = is_morva_running(*states.services.install_probe) ? "running" : "stopped";
    for (const json::Json& launch : app.launches()) {
      std::string args;
      for (const json::Json& arg : launch["args"]) args += (args.empty() ? "" : " ") + arg.get<std::string>();
      out += " [" + args + "]";
    }
    return out;
  }
  // Whether the daemon reports `id` on the window (none: no theme).
  bool daemon_shows(const std::optional<std::string>& id) {
    return eventually(
        [&] {
          const auto status = run(theme().session().snapshot());
          if (!status) return !id;
          return status->themeId == id && (!id || status->connectedTargets > 0);
        },
        std::chrono::seconds(30));
  }

  CommandAnswer answer_of(const std::string& name, json::Json payload = json::Json::object()) {
    return harness.call(name, std::move(payload));
  }
  // The answer's JSON text; a refusal fails the test.
  std::string call(const std::string& name, json::Json payload = json::Json::object()) {
    const CommandAnswer answer = answer_of(name, std::move(payload));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << name << ": " << answer.json;
    return answer.json;
  }
  // Runs a coroutine on the harness's runtime, where the commands run.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(harness.runtime().executor(), std::move(work), boost::asio::use_future).get();
  }

  IsolatedHome home;
  FakeClock launch_clock{{.sleep_yield = std::chrono::milliseconds(20), .pass_step = std::chrono::seconds(1)}};
  ApplicationStates states;
  CommandHarness harness;
};

}  // namespace morva::testing
