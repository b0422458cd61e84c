// Crash injection into the native theme's flows, many times over: every
// crash point of the apply then its commit, the apply then its failure
// twin, the backup restore then its commit and a cancel's snapshot
// restore, each crashed 20 times (MORVA_BENCH_CRASH_ROUNDS), with a fresh
// process recovering after each crash. `consistent` counts the runs that
// ended with config.toml as the journal proved, no folder or lock, the
// backup and stash absent or whole and the next begin free; `lost` those
// whose config.toml was neither text the journal allowed.
#include <cstdio>
#include <cstdlib>

#include "base/crash_point.hpp"
#include "tests/support/native_tx_crash.hpp"

int main() {
  if (!morva::kCrashPointsBuilt) {
    std::printf("native_tx_crash_points: skipped=no-crash-points\n");
    return 0;
  }
  const char* rounds_env = std::getenv("MORVA_BENCH_CRASH_ROUNDS");
  const size_t rounds = rounds_env ? std::strtoul(rounds_env, nullptr, 10) : 20;
  using morva::testing::NativeFlow;
  constexpr NativeFlow kFlows[] = {NativeFlow::ApplyCommit, NativeFlow::ApplyRollback, NativeFlow::OffFull,
                                   NativeFlow::SnapshotRestore};
  morva::testing::NativeCrashReport total;
  for (const NativeFlow flow : kFlows) {
    morva::testing::NativeTxCrashRig rig(flow);
    total.add(rig.run_all(rounds));
  }
  for (const auto& failure : total.failures) std::fprintf(stderr, "%s\n", failure.c_str());
  std::printf("native_tx_crash_points: operations=%zu points=%zu rounds=%zu runs=%zu consistent=%zu lost=%zu\n",
              std::size(kFlows), total.points, rounds, total.runs, total.consistent, total.lost);
  return 0;
}
