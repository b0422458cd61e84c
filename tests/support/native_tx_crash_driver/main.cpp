// morva_native_tx_crash_driver: one of the native theme's flows, dying on
// request at a named crash point (base/crash_point.hpp), and the start-up
// recovery of a fresh process after it.
//
//   morva_native_tx_crash_driver run apply-commit | apply-rollback | off-full | snapshot-restore
//   morva_native_tx_crash_driver recover
//
// The environment (data folder, HOME, MORVA_HOME, the installed app
// stand-in with its launch log MORVA_APP_STANDIN_LOG) is the caller's.
// MORVA_CRASH_TRACE names a file that gets one line per crash point passed;
// MORVA_CRASH_AT "name#n" ends the process with exit status 86 at the n-th
// pass of that point. After the recovery, the next transaction is begun and
// rolled back, with the crash points off; its outcome is the last line of
// standard output ("next-begin=ok" or the error).
//
// Exit status: 0 when the run ended (whatever the flow's result), 86 at the
// crash point, 2 for bad arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/crash_point.hpp"
#include "base/log.hpp"
#include "platform/whole_file.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/startup_recovery.hpp"
#include "tests/support/crash_driver_hook.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/native_configs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "morva_native_tx_crash_driver: %s\n", why.c_str());
  std::exit(2);
}

size_t launches() {
  const char* log = std::getenv("MORVA_APP_STANDIN_LOG");
  const auto text = log ? morva::platform::read_whole_file(log) : morva::Expected<std::string, morva::IoError>{};
  return text ? static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// The service over the real install probe and launcher; every wait is on a
// clock that stands still only until a launched copy has recorded itself.
struct Service {
  morva::EngineInstallProbe probe;
  morva_win_engine::I18nProxy proxy{[] { return morva_win_engine::I18nProxyState{true, 19443}; }};
  size_t before = launches();
  morva::FakeClock clock{{.sleep_yield = 1ms, .pass_step = 1s, .hold = [this] { return launches() <= before; }}};
  morva::ThemeStoreService store;
  morva::ThemeService service{
      store,
      morva::NativeLaunchPeers{&probe, &proxy, morva::AppLauncher{&morva::platform::system_app_activator(), &clock}}};
};

int run(const std::string& flow) {
  Service s;
  morva::NativeApplyInput input{"dusk", morva::testing::sample_section(), std::nullopt, false};
  std::string outcome = "ok";
  const auto failed = [&](const morva::AppError& error) { outcome = "error: " + error.to_string(); };
  if (flow == "apply-commit" || flow == "apply-rollback") {
    auto tx = s.service.theme_apply_blocking(std::move(input));
    if (!tx) {
      failed(tx.error());
    } else if (flow == "apply-commit") {
      // As the attach ends once the daemon confirmed the theme.
      if (auto committed = s.service.commit_verified_apply(std::move(*tx)); !committed) failed(committed.error());
    } else {
      const bool was_running = tx->journal().was_morva_running;
      s.service.rollback_and_relaunch_blocking(std::move(*tx), "update engine error: Morva 已启动但调试端口未就绪",
                                               was_running);
    }
  } else if (flow == "off-full") {
    // The file work of a full switch-off, the app not running.
    auto off = s.service.theme_off_full_blocking();
    if (!off)
      failed(off.error());
    else if (off->after_commit)
      failed(*off->after_commit);
  } else if (flow == "snapshot-restore") {
    // As a cancel does: the stash back into config.toml, then the stash goes.
    const auto stash = morva::read_tryon_stash();
    if (!stash) usage("no stash");
    if (auto restored = s.service.restore_native_snapshot(stash->settings, "snapshot_restore"); !restored)
      failed(restored.error());
    else
      morva::clear_tryon_stash();
  } else {
    usage("unknown flow " + flow);
  }
  std::cout << outcome << std::endl;
  return 0;
}

int recover() {
  Service s;
  morva::OperationLock lock(morva::default_operation_lock_path());
  const auto summary =
      morva::run_startup_recoveries(lock, s.clock, [&s] { return s.service.recover_native_theme_tx(); });
  std::cout << "native-theme action=" << summary.native_theme.action.value_or("-")
            << " failure=" << summary.native_theme.failure.value_or("-") << std::endl;

  // The next transaction begins (and is put back at once).
  morva::testing::disarm_crash_points();
  const auto paths = morva::native_theme_paths();
  const auto root = morva::native_theme_tx_dir();
  std::string next = "no paths";
  if (paths && root) {
    auto tx = s.service.begin_theme_transaction({.tx_root = *root,
                                                 .config_path = paths->config_path,
                                                 .operation = "apply",
                                                 .theme_id = std::nullopt,
                                                 .previous_active_theme = std::nullopt,
                                                 .was_morva_running = false});
    if (tx) {
      auto ended = morva::finish_tx_rolled_back(std::move(*tx));
      next = ended ? "ok" : ended.error().to_string();
    } else {
      next = tx.error().to_string();
    }
  }
  std::cout << "next-begin=" << next << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  morva::testing::arm_crash_points_from_env();

  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && argc == 3) return run(argv[2]);
  if (mode == "recover" && argc == 2) return recover();
  usage("usage: morva_native_tx_crash_driver run <flow> | recover");
}
