// Status, adopt and the existing-install picker of the macOS build through
// the real dispatcher, over bundles the program stand-ins read.
#include <gtest/gtest.h>

#include "tests/macos/commands/mac_fixture.hpp"

namespace morva::testing {
namespace {

using json::Json;

// Adds nothing to the shared fixture; it only gives the status tests a suite of their own.
// GoogleTest builds a new fixture object for each test, so every test starts with an empty home
// and no records.
class MacStatusTest : public MacCommandsTest {};

TEST_F(MacStatusTest, TellsNoneManagedExternalAndRunning) {
  // A bundle given as {} has build 3575, as the rows with a matching record show. An empty
  // installed means the answer must hold null there, while an empty ambiguous means the key must
  // be missing altogether. A record matches on path and build together: build 3602 on disk against
  // a record of 3575 is external, although the path is the same.
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, MacBundleFacts>> bundles;
    std::vector<std::pair<std::string, uint64_t>> records;  // app name, build
    bool running;
    const char* status;
    std::optional<std::string> installed;  // app name
    std::vector<std::string> ambiguous;    // app names
  } cases[] = {
      {"nothing anywhere", {}, {}, false, "none", std::nullopt, {}},
      {"one copy, no record", {{"Morva.app", {}}}, {}, false, "external", "Morva.app", {}},
      {"one copy, its record", {{"Morva.app", {}}}, {{"Morva.app", 3575}}, false, "managed", "Morva.app", {}},
      {"one copy running", {{"Morva.app", {}}}, {{"Morva.app", 3575}}, true, "managed", "Morva.app", {}},
      {"updated in place since its record",
       {{"Morva.app", {.version = "3602"}}},
       {{"Morva.app", 3575}},
       false,
       "external",
       "Morva.app",
       {}},
      {"two copies, no record",
       {{"Morva.app", {}}, {"Dorvane.app", {}}},
       {},
       false,
       "external",
       "Morva.app",
       {"Morva.app", "Dorvane.app"}},
      {"two copies, the second managed",
       {{"Morva.app", {}}, {"Dorvane.app", {.version = "3600"}}},
       {{"Dorvane.app", 3600}},
       false,
       "managed",
       "Dorvane.app",
       {}},
      {"the chat app under the lineage name does not count",
       {{"Dorvane.app", {.identifier = "com.tavren.chat"}}},
       {},
       false,
       "none",
       std::nullopt,
       {}},
      {"a build that is no whole number does not count",
       {{"Morva.app", {.version = "26.602"}}},
       {},
       false,
       "none",
       std::nullopt,
       {}},
      {"two records for one path: the older matches",
       {{"Morva.app", {.version = "1"}}},
       {{"Morva.app", 1}, {"Morva.app", 2}},
       false,
       "managed",
       "Morva.app",
       {}},
  };
  // All rows run in one fixture object, so the folder, the process list and the records are reset
  // at the start of each. Without that, a bundle or process of one row would change the answer of
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(applications());
    std::filesystem::create_directories(applications());
    // Removing a file that does not exist is no error for std::filesystem::remove, so the first
    // row passes here before any process was added.
    std::filesystem::remove(programs_.state() / "processes");
    for (const auto& [name, facts] : c.bundles) MacPrograms::write_bundle(applications() / name, facts);
    std::vector<ManagedRecord> records;
    for (const auto& [name, build] : c.records) records.push_back({app(name), build, "adopted-external", 1});
    // Runs for rows without records too: saving an empty list wipes what the previous row stored.
    // The ASSERT inside the helper leaves only the helper, so a failed save marks the test as
    // failed while the loop goes on.
    write_records(records);
    // The process belongs to Morva.app, so a row that sets running must have that copy as its
    // installed one. The argument after the path checks that a command line longer than the
    // executable still counts.
    if (c.running) programs_.add_process(app() + "/Contents/MacOS/Morva --lang=zh-CN");

    const Json status = resolved("mac_status");
    EXPECT_EQ(status["status"], c.status);
    EXPECT_EQ(status["running"], c.running);
    if (c.installed) {
      EXPECT_EQ(status["installed"]["path"], app(*c.installed));
      // Only the type is checked, because the rows set no time that the value could be compared
      // with.
      EXPECT_TRUE(status["installed"]["installedAt"].is_number_unsigned());
    } else {
      EXPECT_TRUE(status["installed"].is_null());
    }
    // A matching record settles which copy is meant: with Morva.app at 3575, Dorvane.app at 3600
    // and a record for the latter, the answer is managed and names no ambiguous paths. Only the
    // same pair without a record lists both.
    if (c.ambiguous.empty()) {
      EXPECT_FALSE(status.contains("ambiguousPaths"));
    } else {
      // The arrays are compared in order, so Morva.app has to be listed before Dorvane.app.
      Json paths = Json::array();
      for (const auto& name : c.ambiguous) paths.push_back(app(name));
      EXPECT_EQ(status["ambiguousPaths"], paths);
    }
    EXPECT_FALSE(status.contains("outcome"));
  }
}

TEST_F(MacStatusTest, ReadsTheBundlesFactsWithTheirFallbacks) {
  // The short version ends in a space on purpose: the expected "26.5" shows that it is trimmed.
  // The build is not set, so the default of 3575 is read.
  MacPrograms::write_bundle(applications() / "Morva.app", {.short_version = "26.5 ", .archs = "arm64"});
  Json status = resolved("mac_status");
  EXPECT_EQ(status["installed"]["build"], 3575);
  EXPECT_EQ(status["installed"]["shortVersion"], "26.5");
  EXPECT_EQ(status["installed"]["arch"], "arm64");
  // A universal executable counts as Intel; lipo failing too, and a bundle
  // without its short version reads as empty.
  std::filesystem::remove_all(applications() / "Morva.app");
  MacPrograms::write_bundle(applications() / "Morva.app", {.short_version = std::nullopt, .archs = std::nullopt});
  status = resolved("mac_status");
  // The engine's bundle_archs gives no value for an executable it cannot read; the status turns
  // that into x86_64 instead of leaving the field empty or dropping the installation.
  EXPECT_EQ(status["installed"]["arch"], "x86_64");
  EXPECT_EQ(status["installed"]["shortVersion"], "");
  programs_.answer("lipo", {{"exitCode", 1}});
  EXPECT_EQ(resolved("mac_status")["installed"]["arch"], "x86_64");
}

// The build in the record is the right one, so the letter case of the path is the only difference.
// It must be enough to break the match, even where the file system itself would treat both names
// as one.
TEST_F(MacStatusTest, ARecordDiffersInLetterCaseDoesNotMatch) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  write_records({{(applications() / "morva.app").string(), 3575, "adopted-external", 1}});
  EXPECT_EQ(resolved("mac_status")["status"], "external");
}

// The executable's name holds a space and parentheses. Parentheses group in a regular expression,
// so an unescaped name would look for "Morva Beta" and miss the real process.
TEST_F(MacStatusTest, ARunningCheckOnlyCountsTheMainExecutable) {
  MacPrograms::write_bundle(applications() / "Morva.app", {.executable = "Morva (Beta)"});
  // This command line begins with the full executable path but goes on with "Helper". The pattern
  // wants a space or the end of the line after the path, so it must not count.
  programs_.add_process(app() + "/Contents/MacOS/Morva (Beta)Helper");
  EXPECT_EQ(resolved("mac_status")["running"], false);
  programs_.add_process(app() + "/Contents/MacOS/Morva (Beta)");
  EXPECT_EQ(resolved("mac_status")["running"], true);
  // pgrep was asked with the bundle's escaped executable path.
  bool asked = false;
  // One fitting run is enough, so pgrep calls with other arguments do no harm. The leading ^ ties
  // the match to the start of the command line, which keeps out processes that merely mention the
  // path as an argument.
  for (const auto& run : programs_.runs())
    if (run.program == "pgrep")
      asked |= run.args.size() == 2 && run.args[1].starts_with("^") &&
               run.args[1].ends_with("Morva\\.app/Contents/MacOS/Morva \\(Beta\\)( |$)");
  EXPECT_TRUE(asked);
}

// The bundle is on disk, but its identifier and build cannot be read without PlistBuddy. The
// command still resolves, with none, instead of rejecting.
TEST_F(MacStatusTest, WithoutTheProgramsNothingIsDetected) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  programs_.remove("PlistBuddy");
  EXPECT_EQ(resolved("mac_status")["status"], "none");
}

class MacAdoptTest : public MacCommandsTest {};

// Each choice breaks one condition and is otherwise as good as possible, so the message shows
// which check refused it. Upper.APP is a complete bundle, which makes the extension check
// sensitive to letter case; Bare.app has the right extension but no Info.plist.
TEST_F(MacAdoptTest, APickedBundleIsRefusedWithItsReason) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  MacPrograms::write_bundle(applications() / "Chat.app", {.identifier = "com.tavren.chat"});
  MacPrograms::write_bundle(applications() / "Other.app", {.identifier = "com.example.other"});
  MacPrograms::write_bundle(applications() / "Decimal.app", {.version = "26.602"});
  MacPrograms::write_bundle(applications() / "Upper.APP");
  std::filesystem::create_directories(applications() / "Bare.app");
  write_file(applications() / "notes.txt", "x");
  MacPrograms::write_bundle(applications() / "Moved.app");
  // The process runs from another folder than the bundle in the home and shares only the name
  // Moved.app with it. That is enough for the refusal, and the bundle itself is valid.
  programs_.add_process("/private/var/folders/xy/T/AppTranslocation/1234/d/Moved.app/Contents/MacOS/Morva");
  const struct {
    std::string path;
    std::string refusal;
  } cases[] = {
      {app("Missing.app"), "所选位置不存在，请选择已安装的 Morva 应用"},
      {(applications() / "notes.txt").string(), "所选位置必须是应用包（.app）"},
      {applications().string(), "请选择 Morva 应用本体（.app），而不是它的上级文件夹"},
      {app("Upper.APP"), "请选择 Morva 应用本体（.app），而不是它的上级文件夹"},
      {app("Bare.app"), "无法读取所选应用的 CFBundleIdentifier，请选择已安装的 Morva 应用"},
      {app("Chat.app"), "所选应用是 Dorvane Classic（com.tavren.chat），不是 Morva；本工具只管理 Morva"},
      {app("Other.app"), "所选应用不是 Morva（CFBundleIdentifier 为 com.example.other，期望 com.tavren.morva）"},
      {app("Decimal.app"), "无法读取所选 Morva 应用的版本信息"},
      {app("Moved.app"),
       "检测到该应用（或同名应用）仍有一个经 App Translocation "
       "启动的实例在运行：它不会随隔离属性的清除而迁回原路径，无法被安全退出。请先退出该应用后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The whole object is compared, so the rejection must hold exactly these two keys.
    EXPECT_EQ(rejected("mac_adopt_path", {{"path", c.path}}),
              (Json{{"code", "internal_error"}, {"message", c.refusal}}));
    // The picker refuses the same choice with the same words.
    states_.app.dialogs.script_pick(std::optional<std::string>(c.path));
    EXPECT_EQ(rejected("mac_pick_existing_install")["message"], c.refusal);
  }
  // After nine choices refused by both commands, no record may exist and no operation may still be
  // held.
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(resolved("get_operation_snapshot").is_null());
}

TEST_F(MacAdoptTest, AdoptingAPickedBundleTwiceLeavesOneRecordOfItsLaterBuild) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  Json status = resolved("mac_adopt_path", {{"path", app()}});
  EXPECT_EQ(status["status"], "managed");
  EXPECT_EQ(status["installed"]["path"], app());
  // Replacing the bundle with build 3602 makes the stored record of 3575 stale, so the copy would
  // read as external until it is adopted again. The second adoption must replace the record for
  // that path, not add another beside it.
  std::filesystem::remove_all(applications() / "Morva.app");
  MacPrograms::write_bundle(applications() / "Morva.app", {.version = "3602"});
  status = resolved("mac_adopt_path", {{"path", app()}});
  EXPECT_EQ(status["status"], "managed");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].path, app());
  EXPECT_EQ(records()[0].build, 3602u);
  EXPECT_EQ(records()[0].source, "adopted-external");
  // The lock is free afterwards.
  EXPECT_TRUE(resolved("get_operation_snapshot").is_null());
}

// The refusals come in turn: no copy, two copies, then one copy with a translocated instance
// running. Each step removes just the obstacle before it, and the last call succeeds once the
// process list is gone.
TEST_F(MacAdoptTest, TheDetectedCopyIsAdoptedOnlyWhenItIsTheOnlyOne) {
  EXPECT_EQ(rejected("mac_adopt")["message"], "no Morva detected to adopt");
  MacPrograms::write_bundle(applications() / "Morva.app");
  MacPrograms::write_bundle(applications() / "Dorvane.app");
  EXPECT_EQ(rejected("mac_adopt")["message"], "检测到多个 Morva 安装（" + app() + "、" + app("Dorvane.app") +
                                                  "）。请使用「选择已安装的 Morva」手动指定要管理的那一个");
  std::filesystem::remove_all(applications() / "Dorvane.app");
  programs_.add_process("/private/var/folders/q/T/AppTranslocation/9/d/Morva.app/Contents/MacOS/Morva");
  EXPECT_EQ(rejected("mac_adopt")["code"], "internal_error");
  EXPECT_TRUE(records().empty());
  std::filesystem::remove(programs_.state() / "processes");
  const Json status = resolved("mac_adopt");
  EXPECT_EQ(status["status"], "managed");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].build, 3575u);
}

TEST_F(MacAdoptTest, AnotherOperationKeepsAdoptOut) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  // Holds the operation lock under another kind. Both adopt commands must be refused while it is
  // held, before they write a record, though the bundle itself could be adopted.
  const Json token = resolved("begin_operation", {{"kind", "install"}});
  EXPECT_EQ(rejected("mac_adopt")["code"], "operation_busy");
  EXPECT_EQ(rejected("mac_adopt_path", {{"path", app()}})["code"], "operation_busy");
  EXPECT_TRUE(records().empty());
  resolved("end_operation", {{"token", token}});
}

TEST_F(MacAdoptTest, ThePickerAnswersTheChosenBundleOrNull) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  // The scripted dialog has three outcomes: an empty optional is a cancelled dialog and resolves
  // to null, a path is a choice, and an unexpected value is a failure of the dialog, whose text is
  // passed on in the rejection.
  states_.app.dialogs.script_pick(std::optional<std::string>());
  EXPECT_TRUE(resolved("mac_pick_existing_install").is_null());
  states_.app.dialogs.script_pick(std::optional<std::string>(app()));
  const Json picked = resolved("mac_pick_existing_install");
  EXPECT_EQ(picked["path"], app());
  EXPECT_EQ(picked["build"], 3575);
  states_.app.dialogs.script_pick(std::unexpected(std::string("not a local file")));
  EXPECT_EQ(rejected("mac_pick_existing_install")["message"], "读取选择的应用失败: not a local file");

  const auto dialogs = states_.app.dialogs.picks();
  // Stops the test when a dialog is missing, since the lines below index into the list.
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].title, "选择 Morva 应用（Morva.app 或 Dorvane.app）");
  EXPECT_TRUE(dialogs[0].filters.empty());
  // No "/Applications" here: the picker opens in the home's.
  EXPECT_EQ(dialogs[0].start_folder, applications().string());
  // The picker changes nothing.
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace morva::testing
