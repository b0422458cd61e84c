// Random kills of installs: an update, a fresh install, a fresh install
// into a root the request chose and an update whose new copy fails its
// health check, each killed at crash points drawn at random from its trace
// (60 times each unless MORVA_BENCH_KILLS says otherwise) and then started
// afresh. `consistent` counts the runs that ended with a copy the journal
// proved, no journal, no backup and records that match the files;
// `unverified_kept` those that kept a copy which never passed its check;
// `records_wrong` those whose win_status disagrees with the files;
// `staging_left_bytes` what the staging folder still held, over all runs.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/crash_point.hpp"
#include "tests/support/install_crash.hpp"

int main() {
  if (!morva::kCrashPointsBuilt) {
    std::printf("install_kill_soak: skipped=no-crash-points\n");
    return 0;
  }
  const char* kills_env = std::getenv("MORVA_BENCH_KILLS");
  const size_t kills = kills_env ? std::strtoul(kills_env, nullptr, 10) : 60;
  std::random_device seed;
  std::mt19937 random(seed());
  morva::testing::CrashRunReport total;
  using morva::testing::CrashRoute;
  for (const auto route :
       {CrashRoute::Portable, CrashRoute::Fresh, CrashRoute::FreshChosenRoot, CrashRoute::PortableUnhealthy}) {
    morva::testing::InstallCrashRig rig(route);
    const auto points = rig.trace();
    if (points.empty()) {
      std::fprintf(stderr, "%s: no crash points\n", morva::testing::to_string(route).c_str());
      continue;
    }
    std::uniform_int_distribution<size_t> pick(0, points.size() - 1);
    for (size_t i = 0; i < kills; ++i) total.add(rig.crash_and_recover(points[pick(random)]));
  }
  for (const auto& failure : total.failures) std::fprintf(stderr, "%s\n", failure.c_str());
  std::printf(
      "install_kill_soak: runs=%zu consistent=%zu unverified_kept=%zu records_wrong=%zu "
      "staging_left_bytes=%llu\n",
      total.runs, total.consistent, total.unverified_kept, total.records_wrong,
      static_cast<unsigned long long>(total.staging_left_bytes));
  return 0;
}
