#include <gtest/gtest.h>

#include "base/crash_point.hpp"
#include "tests/support/install_crash.hpp"

namespace morva {
namespace {

using testing::CrashRoute;
using testing::CrashRunReport;
using testing::InstallCrashRig;

// An install killed at any crash point it passes (every journal write,
// every folder rename of the swap, around and inside the health check, the
// rollback of a copy that fails it, each finishing step, the policy points)
// is finished by the next start, to a state its journal proved and with
// records that match the files. The points are shared out over a few
// tests that run side by side.
struct Shard {
  CrashRoute route;
  size_t shard;
  size_t shards;
};

void expect_consistent(const CrashRunReport& report) {
  for (const auto& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_GT(report.runs, 0u);
  EXPECT_EQ(report.consistent, report.runs);
  EXPECT_EQ(report.lost, 0u);
  EXPECT_EQ(report.unverified_kept, 0u);
  EXPECT_EQ(report.records_wrong, 0u);
}

class InstallCrash : public ::testing::TestWithParam<Shard> {};

TEST_P(InstallCrash, EveryCrashPointRecovers) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const Shard s = GetParam();
  InstallCrashRig rig(s.route);
  expect_consistent(rig.run_all(1, s.shard, s.shards));
}

// The same, with the start after the crash killed in turn at every point
// its recovery passes (its journal writes, its renames, its removals, the
// marks for a person), and then a start that finishes.
class InstallCrashInRecovery : public ::testing::TestWithParam<Shard> {};

TEST_P(InstallCrashInRecovery, EveryCrashPointOfTheRecoveryRecovers) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const Shard s = GetParam();
  InstallCrashRig rig(s.route);
  const auto report = rig.run_all(1, s.shard, s.shards, true);
  if (report.runs == 0) GTEST_SKIP() << "no crash of the flow falls to this shard";
  expect_consistent(report);
}

std::vector<Shard> shards(CrashRoute route, size_t count) {
  std::vector<Shard> out;
  for (size_t i = 0; i < count; ++i) out.push_back({route, i, count});
  return out;
}

std::string shard_name(const ::testing::TestParamInfo<Shard>& info) {
  return "Shard" + std::to_string(info.param.shard);
}

INSTANTIATE_TEST_SUITE_P(Portable, InstallCrash, ::testing::ValuesIn(shards(CrashRoute::Portable, 12)), shard_name);
INSTANTIATE_TEST_SUITE_P(Msix, InstallCrash, ::testing::ValuesIn(shards(CrashRoute::Msix, 8)), shard_name);
INSTANTIATE_TEST_SUITE_P(PortableUnhealthy, InstallCrash,
                         ::testing::ValuesIn(shards(CrashRoute::PortableUnhealthy, 10)), shard_name);
INSTANTIATE_TEST_SUITE_P(Fresh, InstallCrash, ::testing::ValuesIn(shards(CrashRoute::Fresh, 10)), shard_name);
INSTANTIATE_TEST_SUITE_P(FreshChosenRoot, InstallCrash, ::testing::ValuesIn(shards(CrashRoute::FreshChosenRoot, 10)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(SideloadFailed, InstallCrash, ::testing::ValuesIn(shards(CrashRoute::SideloadFailed, 10)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(PortableOlderJournal, InstallCrash,
                         ::testing::ValuesIn(shards(CrashRoute::PortableOlderJournal, 10)), shard_name);

// One shard for each crash of the flow's own steps.
INSTANTIATE_TEST_SUITE_P(Portable, InstallCrashInRecovery, ::testing::ValuesIn(shards(CrashRoute::Portable, 12)),
                         shard_name);
INSTANTIATE_TEST_SUITE_P(PortableUnhealthy, InstallCrashInRecovery,
                         ::testing::ValuesIn(shards(CrashRoute::PortableUnhealthy, 12)), shard_name);
INSTANTIATE_TEST_SUITE_P(PortableOlderJournal, InstallCrashInRecovery,
                         ::testing::ValuesIn(shards(CrashRoute::PortableOlderJournal, 12)), shard_name);
INSTANTIATE_TEST_SUITE_P(PortableBackupLost, InstallCrashInRecovery,
                         ::testing::ValuesIn(shards(CrashRoute::PortableBackupLost, 12)), shard_name);
INSTANTIATE_TEST_SUITE_P(SideloadFailed, InstallCrashInRecovery,
                         ::testing::ValuesIn(shards(CrashRoute::SideloadFailed, 14)), shard_name);

// The traces pass every kind of point the recovery has to answer for, the
// recovery's own among them.
struct TracedRoute {
  const char* name;
  CrashRoute route;
  std::vector<std::string> names;
  // A crash whose recovery is traced too, and what that recovery passes.
  std::string crash;
  std::vector<std::string> recovery_names;
};

class InstallCrashPoints : public ::testing::TestWithParam<TracedRoute> {};

TEST_P(InstallCrashPoints, TheInstallAndItsRecoveryPassEveryNamedPoint) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const TracedRoute& c = GetParam();
  InstallCrashRig rig(c.route);
  const auto points = rig.trace();
  for (const auto& name : c.names)
    EXPECT_NE(std::find(points.begin(), points.end(), name + "#1"), points.end()) << name;
  if (c.crash.empty()) return;
  const auto recovered = rig.recovery_trace(c.crash);
  for (const auto& name : c.recovery_names)
    EXPECT_NE(std::find(recovered.begin(), recovered.end(), name + "#1"), recovered.end()) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, InstallCrashPoints,
    ::testing::Values(
        TracedRoute{"Portable",
                    CrashRoute::Portable,
                    {"write-atomic.before-backup-rename", "write-atomic.before-publish-rename",
                     "write-atomic.after-publish-rename", "portable.before-move-old", "portable.after-move-old",
                     "portable.before-move-new", "portable.after-move-new", "portable.before-health-check",
                     "portable.health-check-running", "portable.after-health-check", "install-tx.completed-written",
                     "install-tx.policy-applied", "install-tx.deleted"},
                    "portable.health-check-running#1",
                    {"install-recovery.rollback-removed", "write-atomic.before-publish-rename"}},
        TracedRoute{"PortableUnhealthy",
                    CrashRoute::PortableUnhealthy,
                    {"portable.rollback-before-remove", "portable.rollback-before-restore-rename",
                     "portable.rollback-restored"},
                    "portable.rollback-before-restore-rename#1",
                    {"install-recovery.rollback-removed"}},
        TracedRoute{"PortableOlderJournal",
                    CrashRoute::PortableOlderJournal,
                    {},
                    "portable.after-move-old#1",
                    {"install-recovery.continued"}},
        TracedRoute{"Fresh", CrashRoute::Fresh, {"portable.after-move-new", "portable.health-check-running"}, "", {}},
        // The mark for a person is a journal write of its own.
        TracedRoute{"PortableBackupLost",
                    CrashRoute::PortableBackupLost,
                    {},
                    "portable.after-move-old#1",
                    {"write-atomic.before-publish-rename"}},
        TracedRoute{"SideloadFailed",
                    CrashRoute::SideloadFailed,
                    {"msix-policy.begun", "msix-policy.hook-done", "portable.after-move-new"},
                    "",
                    {}},
        TracedRoute{"Msix",
                    CrashRoute::Msix,
                    {"msix-policy.begun", "msix-policy.hook-done", "msix-policy.deployed", "msix-policy.applied"},
                    "",
                    {}}),
    [](const ::testing::TestParamInfo<TracedRoute>& info) { return info.param.name; });

}  // namespace
}  // namespace morva
