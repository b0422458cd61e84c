#include <gtest/gtest.h>

#include <algorithm>

#include "base/crash_point.hpp"
#include "tests/support/native_tx_crash.hpp"

namespace morva {
namespace {

using testing::NativeCrashReport;
using testing::NativeFlow;
using testing::NativeTxCrashRig;

// A native theme flow killed at any crash point it passes (each write and
// rename of the transaction's files, the backup and the stash, both sides
// of the config's rename, each step of the rollback, the close and the
// launch) is settled by the next start to the text the journal proved,
// with nothing left behind and the next transaction free to begin. The
// points are shared out over tests that run side by side.
struct Shard {
  NativeFlow flow;
  size_t shard;
  size_t shards;
};

void expect_consistent(const NativeCrashReport& report) {
  for (const auto& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_GT(report.runs, 0u);
  EXPECT_EQ(report.consistent, report.runs);
  EXPECT_EQ(report.lost, 0u);
}

class NativeTxCrash : public ::testing::TestWithParam<Shard> {};

TEST_P(NativeTxCrash, EveryCrashPointRecovers) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const Shard s = GetParam();
  NativeTxCrashRig rig(s.flow);
  expect_consistent(rig.run_all(1, s.shard, s.shards));
}

// The same, with the start after the crash killed in turn at every point
// its recovery passes (the preimage written back, the stash's restore with
// its own transaction), and then a start that finishes.
class NativeTxCrashInRecovery : public ::testing::TestWithParam<Shard> {};

TEST_P(NativeTxCrashInRecovery, EveryCrashPointOfTheRecoveryRecovers) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const Shard s = GetParam();
  NativeTxCrashRig rig(s.flow);
  const auto report = rig.run_all(1, s.shard, s.shards, true);
  if (report.runs == 0) GTEST_SKIP() << "no crash of the flow falls to this shard";
  expect_consistent(report);
}

std::vector<Shard> shards(NativeFlow flow, size_t count) {
  std::vector<Shard> out;
  for (size_t i = 0; i < count; ++i) out.push_back({flow, i, count});
  return out;
}

std::string shard_name(const ::testing::TestParamInfo<Shard>& info) {
  return "Shard" + std::to_string(info.param.shard);
}

INSTANTIATE_TEST_SUITE_P(ApplyCommit, NativeTxCrash, ::testing::ValuesIn(shards(NativeFlow::ApplyCommit, 4)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(ApplyRollback, NativeTxCrash, ::testing::ValuesIn(shards(NativeFlow::ApplyRollback, 4)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(OffFull, NativeTxCrash, ::testing::ValuesIn(shards(NativeFlow::OffFull, 2)), shard_name);
INSTANTIATE_TEST_SUITE_P(SnapshotRestore, NativeTxCrash, ::testing::ValuesIn(shards(NativeFlow::SnapshotRestore, 2)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(ApplyCommit, NativeTxCrashInRecovery, ::testing::ValuesIn(shards(NativeFlow::ApplyCommit, 3)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(ApplyRollback, NativeTxCrashInRecovery,
                         ::testing::ValuesIn(shards(NativeFlow::ApplyRollback, 3)), shard_name);
INSTANTIATE_TEST_SUITE_P(OffFull, NativeTxCrashInRecovery, ::testing::ValuesIn(shards(NativeFlow::OffFull, 3)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(SnapshotRestore, NativeTxCrashInRecovery,
                         ::testing::ValuesIn(shards(NativeFlow::SnapshotRestore, 7)), shard_name);

// The traces pass every kind of point the recovery has to answer for.
TEST(NativeTxCrashPoints, TheFlowsAndTheRecoveryPassEveryNamedPoint) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const auto has = [](const std::vector<std::string>& points, const std::string& name) {
    return std::find(points.begin(), points.end(), name + "#1") != points.end();
  };
  NativeTxCrashRig apply(NativeFlow::ApplyRollback);
  const auto points = apply.trace();
  for (const char* name : {"native-apply.closed", "native-apply.launched", "native-apply.rolled-back",
                           "write-atomic.before-publish-rename", "write-atomic.after-publish-rename"})
    EXPECT_TRUE(has(points, name)) << name;
  // A crash right after the launch leaves the staged copy in config.toml:
  // the recovery writes the preimage back.
  const auto recovered = apply.recovery_trace("native-apply.launched#1");
  EXPECT_TRUE(has(recovered, "native-recovery.restored"));

  // The attach's end and the switch-off's commit.
  NativeTxCrashRig commit(NativeFlow::ApplyCommit);
  EXPECT_TRUE(has(commit.trace(), "native-apply.verified"));
  NativeTxCrashRig off(NativeFlow::OffFull);
  EXPECT_TRUE(has(off.trace(), "theme-off.committed"));

  NativeTxCrashRig snapshot(NativeFlow::SnapshotRestore);
  const auto restored = snapshot.recovery_trace("write-atomic.after-publish-rename#1");
  EXPECT_TRUE(has(restored, "native-recovery.stash-restored"));
}

}  // namespace
}  // namespace morva
