// The follow-up steps a retry re-runs on the macOS build, through
// retry_ancillary and the real dispatcher.
#include <gtest/gtest.h>

#include "tests/macos/commands/mac_fixture.hpp"

namespace morva::testing {
namespace {

using json::Json;

// Each test seeds bundles, records or user data, sends retry_ancillary through the helper below,
// then checks both the answer and what is left on disk, so a step that reports success without
// doing its work still fails.
class MacAncillaryTest : public MacCommandsTest {
 protected:
  // A missing path goes out as an explicit JSON null, not as an absent key. Refusals come back
  // through the same return value as outcomes, which lets a test compare the whole answer with an
  // error object.
  Json retry(Json actions, std::optional<std::string> path = std::nullopt, bool purge = false) {
    Json request{{"actions", std::move(actions)}, {"path", path ? Json(*path) : Json()}, {"purgeUserData", purge}};
    Json payload{{"request", request}};
    if (purge) {
      payload["confirm"] = true;
      // The token is fetched anew on every purging call, so a test may purge several times in a
      // row without reusing one.
      payload["token"] = resolved("arm_destructive", {{"kind", "uninstall"}});
    }
    return answer_value(call("retry_ancillary", payload));
  }
  std::filesystem::path user_data() const { return home_.home() / ".morva"; }
};

const Json kNothingToRun{
    {"code", "internal_error"},
    {"message", "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / purge_user_data）"}};

TEST_F(MacAncillaryTest, RecordingWritesTheDetectedCopyOrSaysThereIsNone) {
  Json result = retry({"record_provenance"});
  EXPECT_EQ(result["outcome"]["appState"], "absent");
  EXPECT_EQ(result["outcome"]["provenance"], (Json{{"state", "failed"}, {"detail", "未检测到可记录的 Morva 安装"}}));
  EXPECT_EQ(result["outcome"]["recoveryActions"], Json::array({"record_provenance"}));
  EXPECT_EQ(result["message"], "未检测到 Morva，无法写入托管记录");

  MacPrograms::write_bundle(applications() / "Morva.app");
  // Naming the step twice must still leave a single record.
  result = retry({"record_provenance", "record_provenance"});
  EXPECT_EQ(result["outcome"]["appState"], "present");
  EXPECT_EQ(result["outcome"]["installClass"], "managed");
  EXPECT_EQ(result["message"], "托管记录已重新写入");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].source, "manager-installed");
  EXPECT_EQ(resolved("mac_status")["status"], "managed");
}

TEST_F(MacAncillaryTest, TheStepsRunInTheirOwnOrderOnce) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  // No bundle is written for Gone.app, which makes its record stale.
  write_records({{app("Gone.app"), 1, "adopted-external", 1}});
  // The request names clear before record, yet the message reports record first: the order of the
  // list does not decide the order of the steps. The unknown name is passed over because other
  // steps remain to run.
  const Json result = retry({"clear_provenance", "record_provenance", "unknown"});
  EXPECT_EQ(result["message"], "托管记录已重新写入；陈旧托管记录已清除");
  // The clear step's result stands, the record step's app facts stay.
  EXPECT_EQ(result["outcome"]["provenance"]["state"], "ok");
  EXPECT_EQ(result["outcome"]["appState"], "present");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].path, app());
}

TEST_F(MacAncillaryTest, ClearingByPathRemovesOnlyThatPathsRecords) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  // Three records go in and two stay. Only the exact spelling of the path matches: the one with a
  // trailing slash survives, and so does Other.app, although it has no bundle on disk.
  write_records({{app(), 3575, "adopted-external", 1},
                 {app("Other.app"), 1, "adopted-external", 1},
                 {app("Morva.app/"), 2, "adopted-external", 1}});
  retry({"clear_provenance"}, app());
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].path, app("Other.app"));
}

TEST_F(MacAncillaryTest, PurgingNeedsPermissionAndAHome) {
  // Without the purge flag the step is dropped, which leaves the same empty list as an unknown
  // name or no actions at all.
  EXPECT_EQ(retry({"purge_user_data"}), kNothingToRun);
  EXPECT_EQ(retry({"unknown"}), kNothingToRun);
  EXPECT_EQ(retry(Json::array()), kNothingToRun);

  // No folder to remove is a purge that went through.
  Json result = retry({"purge_user_data"}, std::nullopt, true);
  EXPECT_EQ(result["outcome"]["cleanup"], (Json{{"state", "ok"}, {"detail", "已清除 ~/.morva"}}));
  EXPECT_EQ(result["message"], "用户数据已清除");

  write_file(user_data() / "config.toml", "model = \"x\"\n");
  result = retry({"purge_user_data"}, std::nullopt, true);
  EXPECT_EQ(result["outcome"]["cleanup"]["state"], "ok");
  EXPECT_FALSE(std::filesystem::exists(user_data()));

  // Without a usable home nothing can be removed: no success.
  write_file(user_data() / "config.toml", "model = \"x\"\n");
  // An empty HOME and a relative one both count as no home.
  for (const char* home : {"", "relative/home"}) {
    SCOPED_TRACE(home);
    home_.env().set("HOME", home);
    result = retry({"purge_user_data"}, std::nullopt, true);
    EXPECT_EQ(
        result["outcome"]["cleanup"],
        (Json{{"state", "failed"}, {"detail", "User data purge requested but home directory was not available."}}));
    // The failed purge stays listed, so it can be retried again.
    EXPECT_EQ(result["outcome"]["recoveryActions"], Json::array({"purge_user_data"}));
    EXPECT_EQ(result["message"], "清除用户数据仍失败: User data purge requested but home directory was not available.");
  }
  home_.env().unset("HOME");
  result = retry({"purge_user_data"}, std::nullopt, true);
  EXPECT_EQ(result["outcome"]["cleanup"]["state"], "failed");
  // The file written before the loop has outlasted all three failed attempts.
  EXPECT_TRUE(std::filesystem::exists(home_.home() / ".morva" / "config.toml"));
  EXPECT_TRUE(resolved("get_operation_snapshot").is_null());
}

}  // namespace
}  // namespace morva::testing
