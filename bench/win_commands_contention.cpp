// Many attempts at once of the Windows commands that hold the operation
// lock (perform, stage, adopt, set root, uninstall), over a release source on
// loopback and a portable copy: the work inside the lock must never run
// twice at once, every refusal must be operation_busy, and every attempt
// must end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "bench/support/release_staging.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/commands/state.hpp"
#include "src/commands/win.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/fake_portable_cleanup.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/release_source.hpp"

namespace {

using namespace morva;

// The engine's probe, which only the commands' held sections call: two
// calls inside it at once are two holders at once.
class OverlapProbe final : public InstallProbe {
 public:
  std::optional<morva_win_engine::InstalledWindowsMorva> detect_windows_install(std::string_view folder) override {
    Inside inside(*this);
    return engine_.detect_windows_install(folder);
  }
  std::optional<morva_win_engine::InstalledWindowsMorva> find_installed_msix(std::string_view install_root) override {
    Inside inside(*this);
    return engine_.find_installed_msix(install_root);
  }
  Expected<bool, morva_win_engine::EngineError> is_install_running(std::string_view folder) override {
    Inside inside(*this);
    return engine_.is_install_running(folder);
  }
  std::atomic<int> overlaps{0};

 private:
  struct Inside {
    explicit Inside(OverlapProbe& probe) : probe_(probe) {
      if (probe_.inside_.fetch_add(1) != 0) ++probe_.overlaps;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ~Inside() { probe_.inside_.fetch_sub(1); }
    OverlapProbe& probe_;
  };
  EngineInstallProbe engine_;
  std::atomic<int> inside_{0};
};

}  // namespace

int main() {
  log::logger().set_level(spdlog::level::off);
  testing::ReleaseSource source;
  source.publish_package();
  morva_win_engine::testing::write_portable_install(source.install_root);
  testing::EngineDownloads engine;
  ManagerState state{engine.downloads};
  OverlapProbe probe;
  testing::FakePortableCleanup removal;

  // The perform confirms the plan of the current copy: its staging finds
  // nothing to download and its install nothing to do.
  const WinPlanResponse planned = MUST(win_plan_update(state, probe));
  const WinPerformExpectation expected = bench::confirmed_expectation(planned.plan);
  AppHandle app;
  EngineInstallRoute route;

  constexpr int kAttempts = 200;
  constexpr int kThreads = 8;
  std::atomic<int> next{0};
  std::atomic<int> succeeded{0};
  std::atomic<int> busy{0};
  std::atomic<int> other{0};
  // Counts the outcome; true for a busy refusal.
  const auto count = [&](const auto& outcome) {
    if (outcome) {
      ++succeeded;
      return false;
    }
    if (to_frontend_error(outcome.error()).code == error_code::kOperationBusy) {
      ++busy;
      return true;
    }
    ++other;
    return false;
  };
  // A staging takes far longer than the others: one attempt in fifty.
  const auto attempt = [&](int n) -> bool {
    if (n % 50 == 49) return count(win_stage_update(state, probe, engine.downloads));
    switch (n % 8) {
      case 0:
      case 4: return count(win_adopt(state, probe));
      case 1:
      case 5: return count(win_set_install_root(state, probe, source.install_root.string()));
      case 2:
      case 6: {
        auto token = arm_destructive(state.operation_lock, OperationKind::Update);
        if (!token) return count(token);
        return count(win_perform_update(app, state, probe, route, engine.downloads, true, std::move(*token),
                                        std::nullopt, expected, OperationResumeKind::Perform));
      }
      default: {
        auto token = arm_destructive(state.operation_lock, OperationKind::Uninstall);
        if (!token) return count(token);
        return count(win_uninstall(state, probe, removal, true, std::move(*token), false));
      }
    }
  };

  std::latch start(kThreads);
  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      for (int n = next++; n < kAttempts; n = next++) {
        // A refused caller comes back a little later, as the interface would.
        if (attempt(n)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }));
  int deadlocks = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (auto& worker : workers)
    if (worker.wait_until(deadline) != std::future_status::ready) ++deadlocks;

  std::printf("win_commands_contention: attempts=%d overlaps=%d deadlocks=%d succeeded=%d busy=%d other_errors=%d\n",
              kAttempts, probe.overlaps.load(), deadlocks, succeeded.load(), busy.load(), other.load());
  std::fflush(stdout);
  // A worker that never ended cannot be joined.
  if (deadlocks) std::_Exit(0);
  return 0;
}
