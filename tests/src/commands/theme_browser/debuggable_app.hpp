#pragma once
// What the theme commands' suites share: the application's states over the
// engine's own install detection and a theme service whose DevTools waits
// are shrunk, the dispatcher, and the app stand-in installed as a managed
// portable copy that starts with or without its debugging port. Every test
// of these suites holds the lock of the app's fixed port.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "engines/theme/cdp/http.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"

namespace morva::testing {

// The DevTools probe's limit in these suites: roomy, so that a loaded
// machine's slow answer is still an answer; the case of an endpoint that
// never answers shrinks it.
inline constexpr std::chrono::milliseconds kProbeLimit{5000};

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
  ~DebuggableApp() { stop(); }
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

class ThemeCommandsFixture : public ::testing::Test {
 protected:
  // `renderer_limit`: how long a command waits for a verified renderer.
  explicit ThemeCommandsFixture(std::chrono::milliseconds probe_limit = kProbeLimit,
                                std::chrono::milliseconds renderer_limit = std::chrono::seconds(10))
      : states(services(probe_limit, renderer_limit)) {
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

  static ManagerServices services(std::chrono::milliseconds probe_limit, std::chrono::milliseconds renderer_limit) {
    ManagerServices out = standin_services();
    out.install_probe = std::make_unique<EngineInstallProbe>();
    ThemeCommandTimings timings;
    timings.cdp.version = probe_limit;
    timings.cdp.discovery_pause = std::chrono::milliseconds(20);
    timings.renderer_limit = renderer_limit;
    morva_theme_engine::DaemonTimings daemon;
    daemon.cycle = std::chrono::milliseconds(50);
    daemon.cdp = timings.cdp;
    out.theme = std::make_unique<ThemeService>(*out.theme_store, out.theme_peers(), timings, daemon);
    return out;
  }

  ThemeService& theme() { return *states.services.theme; }
  std::filesystem::path store() const { return home.data_dir() / "local-data" / "themes"; }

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
  ApplicationStates states;
  CommandHarness harness;
};

}  // namespace morva::testing
