// Crash injection into installs, many times over: every crash point of a
// portable update and of an MSIX deployment with a self-update policy, each
// run 20 times, with a fresh process recovering after each crash.
// `consistent` counts the runs that ended with one whole copy, no journal
// and the switch matching what is installed; `lost` those that left no
// whole copy at all.
#include <cstdio>
#include <cstdlib>

#include "base/crash_point.hpp"
#include "tests/support/install_crash.hpp"

int main() {
  if (!morva::kCrashPointsBuilt) {
    std::printf("install_crash_points: skipped=no-crash-points\n");
    return 0;
  }
  const char* rounds_env = std::getenv("MORVA_BENCH_CRASH_ROUNDS");
  const size_t rounds = rounds_env ? std::strtoul(rounds_env, nullptr, 10) : 20;
  morva::testing::CrashRunReport total;
  for (const auto route : {morva::testing::CrashRoute::Portable, morva::testing::CrashRoute::Msix}) {
    morva::testing::InstallCrashRig rig(route);
    const auto report = rig.run_all(rounds);
    total.points += report.points;
    total.runs += report.runs;
    total.consistent += report.consistent;
    total.lost += report.lost;
    for (const auto& failure : report.failures) std::fprintf(stderr, "%s\n", failure.c_str());
  }
  std::printf("install_crash_points: points=%zu runs=%zu consistent=%zu lost=%zu\n", total.points, total.runs,
              total.consistent, total.lost);
  return 0;
}
