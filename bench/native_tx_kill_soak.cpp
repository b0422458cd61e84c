// Random kills of snapshot restores: a cancel's native restore of the
// try-on stash, killed with SIGKILL at a moment drawn at random from its
// run (300 times unless MORVA_BENCH_KILLS says otherwise), then started
// afresh. `consistent` counts the kills after which config.toml held the
// restored text, no folder, lock or stash was left and the next begin was
// free.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/support/native_tx_crash.hpp"

int main() {
  const char* kills_env = std::getenv("MORVA_BENCH_KILLS");
  const size_t kills = kills_env ? std::strtoul(kills_env, nullptr, 10) : 300;
  morva::testing::NativeTxCrashRig rig(morva::testing::NativeFlow::SnapshotRestore);
  // The moments span one whole run, its start and its exit included.
  const auto span = rig.flow_duration() * 6 / 5;
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<long long> pick(0, span.count());
  morva::testing::NativeCrashReport total;
  for (size_t i = 0; i < kills; ++i) total.add(rig.kill_and_recover(std::chrono::microseconds(pick(random))));
  for (const auto& failure : total.failures) std::fprintf(stderr, "%s\n", failure.c_str());
  std::printf("native_tx_kill_soak: kills=%zu consistent=%zu span_us=%lld\n", total.runs, total.consistent,
              static_cast<long long>(span.count()));
  return 0;
}
