#include <gtest/gtest.h>

#include "base/crash_point.hpp"
#include "tests/support/install_crash.hpp"

namespace morva {
namespace {

using testing::CrashRoute;
using testing::InstallCrashRig;

// An install killed at any crash point it passes (every journal write,
// every folder rename of the swap, around the health check, each finishing
// step, the policy points) is finished by the next start. The points are
// shared out over a few tests that run side by side.
struct Shard {
  CrashRoute route;
  size_t shard;
  size_t shards;
};

class InstallCrash : public ::testing::TestWithParam<Shard> {};

TEST_P(InstallCrash, EveryCrashPointRecovers) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const Shard s = GetParam();
  InstallCrashRig rig(s.route);
  const auto report = rig.run_all(1, s.shard, s.shards);
  for (const auto& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_GT(report.runs, 0u);
  EXPECT_EQ(report.consistent, report.runs);
  EXPECT_EQ(report.lost, 0u);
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
INSTANTIATE_TEST_SUITE_P(Msix, InstallCrash, ::testing::ValuesIn(shards(CrashRoute::Msix, 6)), shard_name);

// The trace passes every kind of point the recovery has to answer for.
TEST(InstallCrashPoints, TheInstallsPassEveryNamedPoint) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  const struct {
    CrashRoute route;
    std::vector<std::string> names;
  } cases[] = {
      {CrashRoute::Portable,
       {"write-atomic.before-backup-rename", "write-atomic.before-publish-rename", "write-atomic.after-publish-rename",
        "portable.before-move-old", "portable.after-move-old", "portable.before-move-new", "portable.after-move-new",
        "portable.before-health-check", "portable.after-health-check", "install-tx.completed-written",
        "install-tx.policy-applied", "install-tx.deleted"}},
      {CrashRoute::Msix, {"msix-policy.begun", "msix-policy.hook-done", "msix-policy.deployed", "msix-policy.applied"}},
  };
  for (const auto& c : cases) {
    InstallCrashRig rig(c.route);
    const auto points = rig.trace();
    for (const auto& name : c.names)
      EXPECT_NE(std::find(points.begin(), points.end(), name + "#1"), points.end()) << name;
  }
}

}  // namespace
}  // namespace morva
