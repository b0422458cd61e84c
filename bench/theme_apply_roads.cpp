// The apply's roads against the app stand-in installed as a managed
// portable copy with its DevTools side (Debian's Chromium behind the
// DevTools front on the app's port):
//   theme_apply_live   morva_theme_apply's live road with the app running
//                      with its port (the hot apply, the daemon's hand-over
//                      and confirmation, morvaTheme saved, the status),
//                      against the daemon's own road from a theme folder
//                      sent to its confirmation in a window, in the same run
//                      with the product's waits (goal: ratio at most 1.5);
//   theme_native_road  the native road (stop, config.toml rewritten in a
//                      transaction, a start with the port, the daemon
//                      attached and confirmed, the commit), against a themed
//                      restart of the same copy (stop, a start with the
//                      port, the hot apply, the daemon's confirmation), the
//                      fixed waits zero (goal: ratio at most 1.5).
// Each figure is the best of its runs, the two sides taken in turns.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.hpp"
#include "bench/support/best_time.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/theme_apply.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/core/runtime.hpp"
#include "tests/src/commands/theme_browser/debuggable_app.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"
#include "tests/support/theme_state.hpp"

namespace {

namespace asio = boost::asio;
namespace engine = morva_theme_engine;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 6;
constexpr const char* kConfig = "model = \"vqz-5\"\n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "theme_apply_roads: %s\n", what.c_str());
  std::exit(1);
}

void write_theme(const fs::path& store, const std::string& id, const std::string& accent) {
  morva::testing::write_file(
      store / id / "theme.json",
      morva::testing::theme_manifest(id, {{"morvaTheme", morva::testing::morva_theme_section("dark", accent)}}));
  morva::testing::write_file(store / id / "theme.css", "body { --bench: " + id + "; }");
}

// Runs a coroutine on the runtime and waits for its value.
struct Runner {
  morva::Runtime runtime;
  template <class T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(runtime.executor(), std::move(work), asio::use_future).get();
  }
};

// The daemon ends before the runner that carries it.
void end_daemon(morva::ThemeService& theme, Runner& runner) {
  auto status = runner.run(morva::testing::close_daemon_channel(theme));
  if (status) morva::testing::eventually([&] { return !status->has_senders(); }, 30s);
}

}  // namespace

int main() {
  // Only the figures on standard output: the engines' and the theme's
  // progress lines stay out.
  for (const char* target : {"morva_theme_engine", "morva_win_engine", "morva_app_manager_lib"})
    morva::log::set_target_min_level(target, morva::log::Level::Warn);
  morva::testing::IsolatedHome home;
  const fs::path store = home.data_dir() / "local-data" / "themes";
  const std::vector<std::string> ids{"ember", "aurora"};
  write_theme(store, "ember", "#cc3300");
  write_theme(store, "aurora", "#33cc99");
  const fs::path config = home.home() / ".morva" / "config.toml";
  morva::testing::write_file(config, kConfig);
  morva::testing::DebuggableApp app(home, "26.715.3", "settings/app-715.html?appVersion=26.715.3&settings={}");
  morva::EngineInstallProbe probe;
  morva_win_engine::I18nProxy proxy([] { return morva_win_engine::I18nProxyState{true, 19443}; });
  morva::ThemeStoreService themes;
  // The commands' runtime: their blocking parts go to its pool.
  Runner runner;
  bool ok = true;

  // The live road with the product's waits, the app started once.
  double live_ms = 1e18, daemon_ms = 1e18;
  {
    app.start();
    morva::OperationLock lock(home.data_dir() / "operation.lock");
    morva::ThemeService theme(themes, morva::NativeLaunchPeers{&probe, &proxy, morva::AppLauncher{}});
    size_t turn = 0;
    const auto live = [&] {
      const std::string id = ids[turn++ % 2];
      ok &= runner.run(morva::morva_theme_apply(theme, lock, id)).has_value();
    };
    const auto daemon = [&] {
      const std::string id = ids[turn++ % 2];
      ok &= runner.run([&]() -> asio::awaitable<bool> {
        auto handed = co_await morva::hand_theme_to_daemon(theme, store / id);
        if (!handed) co_return false;
        auto confirmed = co_await theme.session().wait_for_injection(id, 30s);
        co_return confirmed.has_value();
      }());
    };
    live();  // the daemon is started once, before the timed runs
    std::tie(live_ms, daemon_ms) = morva::bench::best_ms_in_turns(kRuns, live, daemon);
    end_daemon(theme, runner);
    app.stop();
  }

  // The two roads that start the app, with every fixed wait zero.
  double native_ms = 1e18, restart_ms = 1e18;
  {
    morva::FakeClock clock{{.sleep_yield = 1ms, .pass_step = 1s}};
    morva::ThemeCommandTimings timings;
    timings.endpoint_pause = 10ms;
    timings.session.confirm_poll = 10ms;
    morva_theme_engine::DaemonTimings daemon_timings;
    daemon_timings.cycle = 20ms;
    morva::ThemeService theme(
        themes,
        morva::NativeLaunchPeers{&probe, &proxy, morva::AppLauncher{&morva::platform::system_app_activator(), &clock}},
        timings, daemon_timings);
    size_t turn = 0;
    const auto native = [&] {
      morva::testing::write_file(config, kConfig);
      const std::string id = ids[turn++ % 2];
      const morva::AppSettings settings = morva::load_settings().settings;
      auto loaded = engine::load_theme_dir(store / id);
      if (!loaded) fail(loaded.error().to_string());
      auto section = morva::require_native_section(*loaded);
      if (!section) fail(section.error().to_string());
      auto done = runner.run(morva::theme_launch_attach(theme, settings, store / id, id, std::move(*section)));
      if (!done) fail(done.error().to_string());
    };
    const auto restart = [&] {
      const std::string id = ids[turn++ % 2];
      const morva::AppSettings settings = morva::load_settings().settings;
      auto done = runner.run(morva::themed_restart(theme, settings, id, true));
      if (!done) fail(done.error().to_string());
    };
    restart();  // the app and the daemon are started once, before the timed runs
    std::tie(native_ms, restart_ms) = morva::bench::best_ms_in_turns(kRuns, native, restart);
    end_daemon(theme, runner);
    app.close_launched();
  }

  std::printf("theme_apply_live: ms=%.2f daemon_ms=%.2f ratio=%.2f%s\n", live_ms, daemon_ms, live_ms / daemon_ms,
              ok ? "" : " failed=1");
  std::printf("theme_native_road: ms=%.2f restart_ms=%.2f ratio=%.2f\n", native_ms, restart_ms, native_ms / restart_ms);
  return 0;
}
