#include "tests/support/atomic_soak.hpp"

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva::testing {
namespace {

TEST(AtomicWriteCrashSoak, KilledWriterNeverLeavesCorruptOrStaleSettings) {
  IsolatedHome home;
  const SoakTally tally = run_settings_crash_soak(40, 20261215);
  EXPECT_EQ(tally.kills, 40);
  EXPECT_EQ(tally.corrupt, 0);
  EXPECT_EQ(tally.lost, 0);
  // The target always names a whole file: no load needs the backup.
  EXPECT_EQ(tally.recovered, 0);
}

}  // namespace
}  // namespace morva::testing
