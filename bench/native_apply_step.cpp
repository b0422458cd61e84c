// The native apply against the app stand-in installed as a managed copy,
// with the fixed waits (the close grace, the settle pause, a launched
// copy's first seconds) zero: theme_apply_blocking and its commit, from a
// running copy to a copy running with the DevTools port and config.toml
// rewritten, against a plain close and relaunch of the same copy. Each
// side's best of nine runs, taken in turns.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "bench/support/best_time.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/sys.hpp"
#include "engines/win/windows_process.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/install_location.hpp"
#include "src/app/win/install_root.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva_win_engine::testing::standin_launches;

constexpr int kRuns = 9;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "native_apply_step: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  morva::testing::IsolatedHome home;
  const fs::path root = home.root() / "Programs" / "Morva";
  const fs::path log = home.root() / "launches.jsonl";
  home.env().set("MORVA_APP_STANDIN_LOG", log.string()).unset("MORVA_SPARKLE_ENABLED");
  morva_win_engine::testing::write_portable_install(root);
  MUST(morva::save_install_root(root.string()));
  morva::ProvenanceStore records;
  morva::new_managed_record(records, root.string(), morva_win_engine::pack_version("1.4.2"), "manager-installed");
  MUST(morva::save_provenance(records));
  const morva::NativeThemePaths paths = *morva::native_theme_paths();

  // Waits cost nothing but a launched copy's own start: time stands still
  // only until it has recorded itself.
  std::atomic<size_t> expected{0};
  morva::FakeClock clock{
      {.sleep_yield = 0ms, .pass_step = 1s, .hold = [&] { return standin_launches(log).size() < expected.load(); }}};
  morva::EngineInstallProbe probe;
  morva_win_engine::I18nProxy proxy([] { return morva_win_engine::I18nProxyState{true, 19443}; });
  morva::ThemeStoreService store;
  const morva::AppLauncher launcher{&morva::platform::system_app_activator(), &clock};
  morva::ThemeService service(store, morva::NativeLaunchPeers{&probe, &proxy, launcher});
  const auto launch_plain = [&] {
    ++expected;
    if (auto launched = service.relaunch_morva_plain(); !launched) fail(launched.error().to_string());
  };
  launch_plain();

  const auto apply = [&] {
    morva::testing::write_file(paths.config_path, std::string(morva::testing::kUserConfig));
    ++expected;
    auto tx = service.theme_apply_blocking({"dusk", morva::testing::sample_section(), std::nullopt, false});
    if (!tx) fail(tx.error().to_string());
    (void)morva::set_tx_phase(*tx, morva::TxPhase::InjectionVerified);
    if (auto committed = morva::commit_theme_tx(std::move(*tx)); !committed) fail(committed.error().to_string());
  };
  const auto restart = [&] {
    const auto installed = morva::locate_managed_install(probe);
    if (!installed) fail(installed.error().to_string());
    if (auto closed = morva_win_engine::close_install_processes(30, root, clock); !closed)
      fail(closed.error().to_string());
    clock.sleep_for(2s);
    ++expected;
    if (auto launched = morva_win_engine::launch_morva_app(
            *installed, morva::plain_launch_options(morva::settings_launch_context(), &proxy), *launcher.activator,
            clock);
        !launched)
      fail(launched.error().to_string());
  };
  double apply_ms = 1e18, restart_ms = 1e18;
  for (int i = 0; i < kRuns; ++i) {
    apply_ms = std::min(apply_ms, morva::bench::best_ms(1, apply));
    restart_ms = std::min(restart_ms, morva::bench::best_ms(1, restart));
  }
  morva_win_engine::testing::kill_running_standins(log);
  std::printf("native_apply_step: ms=%.2f restart_ms=%.2f ratio=%.2f\n", apply_ms, restart_ms, apply_ms / restart_ms);
  return 0;
}
