// The theme store's commands through the real dispatcher: import by the
// picker, list, preview, delete and open store, with their replies as the
// interface reads them.
#include "src/commands/theme.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::files_below;
using testing::IsolatedHome;
using testing::theme_manifest;
using testing::write_file;
using testing::write_theme_package;

}  // namespace

// Lets a failed comparison print the answer as readable text. It must lie in the answer's own
// namespace, because googletest finds it by argument-dependent lookup, which does not see the
// unnamed namespace; that is why the latter is closed and reopened around it.
void PrintTo(const CommandAnswer& answer, std::ostream* out) {
  *out << (answer.kind == CommandAnswer::Kind::Resolve ? "resolve " : "reject ") << answer.json;
}

namespace {

// A theme folder written in place, as a developer folder holds one.
void write_theme_dir(const fs::path& dir, const std::string& id, const Json& extra = Json::object()) {
  write_file(dir / "theme.json", theme_manifest(id, extra));
  // An empty style sheet is enough for the folder to count as a theme in these tests.
  write_file(dir / "theme.css", "");
}

class ThemeCommands : public ::testing::Test {
 protected:
  void SetUp() override { states.attach(harness); }

  fs::path store() const { return home.data_dir() / "local-data" / "themes"; }
  // Has an effect only once a test names it as morvaThemeDir in the settings.
  fs::path dev() const { return home.root() / "dev-themes"; }
  // Overwrites the file, so a later call drops the keys of an earlier one.
  void settings(const Json& values) { write_file(home.data_dir() / "settings.json", json::compact(values)); }

  CommandAnswer call(const std::string& name, Json payload = Json::object()) {
    return harness.call(name, std::move(payload));
  }
  static CommandAnswer resolved(std::string json) { return {CommandAnswer::Kind::Resolve, std::move(json)}; }
  static CommandAnswer rejected(std::string_view code, std::string_view message) {
    return {CommandAnswer::Kind::Reject, json::compact(Json{{"code", code}, {"message", message}})};
  }

  // The package of the replies' golden.
  fs::path ocean_package() {
    // Most members carry something the import must tidy. The accent color has outer spaces to
    // trim, "blue" is no accepted color, the author is an object whose name is taken, the tag
    // "Dark" repeats the appearance, and cover.gif is no accepted preview. `ocean_summary` holds
    // the result.
    const Json extra = {{"name", "Ocean Dark"},
                        {"description", "Deep blue"},
                        {"colors", {{"bg", "#001122"}, {"accent", " rgb(1, 2, 3) "}, {"bad", "blue"}}},
                        {"author", {{"name", "Tavi"}}},
                        {"appearance", "dark"},
                        {"tags", {"blue", "Dark", "night"}},
                        {"previews", {"cover.gif", "cover.png"}},
                        {"version", "1.2.0"},
                        {"license", "MIT"},
                        {"morvaTheme", Json::object()}};
    return write_theme_package(home.root() / "ocean.morvaskin", "ocean-dark", extra,
                               {{"cover.gif", "GIF"}, {"cover.png", "PNG"}});
  }
  std::string ocean_summary() const {
    // Pasted into the JSON without escaping, so the scratch path must hold no quote or backslash.
    const std::string dir = (store() / "ocean-dark").string();
    // colors come back in key order, accent before bg, not in the order of the manifest. The
    // preview is the full path of the first image kept, while the meta lists bare names.
    return R"j({"id":"ocean-dark","name":"Ocean Dark","description":"Deep blue","dir":")j" + dir +
           R"j(","hasNativeTheme":true,"colors":{"accent":"rgb(1, 2, 3)","bg":"#001122"},"preview":")j" + dir +
           R"j(/cover.png","meta":{"version":"1.2.0","author":"Tavi","morvaVerified":null,"appearance":"dark",)j"
           R"j("tags":["blue","night"],"license":"MIT","previews":["cover.png"]}})j";
  }

  IsolatedHome home;
  testing::ApplicationStates states;
  testing::CommandHarness harness;
};

TEST_F(ThemeCommands, ImportByThePickerThenPreviewListAndDelete) {
  // Written outside the store, so the check that a cancelled import leaves no store folder means
  // something.
  const fs::path package = ocean_package();
  // Closed without a choice: null, and nothing is written.
  states.app.dialogs.script_pick(std::optional<std::string>());
  EXPECT_EQ(call("morva_theme_import"), resolved("null"));
  EXPECT_FALSE(fs::exists(store()));

  states.app.dialogs.script_pick(std::optional<std::string>(package.string()));
  EXPECT_EQ(call("morva_theme_import"), resolved(ocean_summary()));
  const auto picks = states.app.dialogs.picks();
  // The cancelled dialog is the first of the two, so the details are read from index 1.
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[1].kind, shell::PathDialog::Kind::File);
  EXPECT_EQ(picks[1].title, "导入 Morva 主题包");
  ASSERT_EQ(picks[1].filters.size(), 1u);
  EXPECT_EQ(picks[1].filters[0].name, "Morva Skin");
  EXPECT_EQ(picks[1].filters[0].patterns, (std::vector<std::string>{"*.morvaskin", "*.zip"}));

  // UE5H is base64 for the three letters PNG, the whole content of the file: the preview passes
  // the bytes on without needing a real image.
  EXPECT_EQ(call("morva_theme_preview", {{"themeRef", "ocean-dark"}}), resolved(R"("data:image/png;base64,UE5H")"));
  // An unknown theme is no error for a preview, only null.
  EXPECT_EQ(call("morva_theme_preview", {{"themeRef", "nowhere"}}), resolved("null"));
  // A listed theme is the import's record with one more member: the closing brace is cut off and
  // the origin appended.
  EXPECT_EQ(call("morva_theme_list"),
            resolved("[" + ocean_summary().substr(0, ocean_summary().size() - 1) + R"(,"origin":"store"}])"));

  EXPECT_EQ(call("morva_theme_delete", {{"themeRef", "ocean-dark"}}), resolved("null"));
  EXPECT_FALSE(fs::exists(store() / "ocean-dark"));
  EXPECT_EQ(call("morva_theme_list"), resolved("[]"));
}

TEST_F(ThemeCommands, ImportFailuresAnswerTheEngineText) {
  EXPECT_EQ(call("morva_theme_import_path", {{"path", (home.root() / "missing.morvaskin").string()}}),
            rejected("engine_error",
                     "update engine error: theme package: 无法读取主题包: No such file or directory (os error 2)"));
  write_file(home.root() / "big.morvaskin", "");
  // One byte over the limit: 50 * 1024 * 1024 = 52,428,800. Resizing gives the file its length
  // without writing that much data.
  fs::resize_file(home.root() / "big.morvaskin", 52'428'801);
  EXPECT_EQ(call("morva_theme_import_path", {{"path", (home.root() / "big.morvaskin").string()}}),
            rejected("engine_error", "update engine error: theme package: 主题包超过大小上限 (50MB)"));
  // Without a path the call must be refused; the wording is left open.
  EXPECT_EQ(call("morva_theme_import_path", Json::object()).kind, CommandAnswer::Kind::Reject);
}

TEST_F(ThemeCommands, TheListGivesDeveloperThemesThenStoreThemesEachSortedById) {
  // The folder names run against the ids, second holding b and first holding a, so sorting by
  // folder would give another order than sorting by id.
  write_theme_dir(dev() / "second", "b");
  write_theme_dir(dev() / "first", "a");
  write_theme_dir(store() / "a", "a");
  write_theme_dir(store() / "c", "c");
  // What an import leaves while it runs is no theme of the store.
  write_theme_dir(store() / ".import-4242-1", "c");
  // Together with the .import- folder above, this must stay out of the list, while .hidden below
  // is shown: a leading dot alone does not exclude a folder.
  write_theme_dir(store() / ".replaced-a-4242", "a");
  write_theme_dir(store() / ".hidden", "d");
  // The spaces around the path must be trimmed, or the developer folder would not be found.
  settings({{"morvaThemeDir", "  " + dev().string() + " "}});
  const Json list = testing::answer_value(call("morva_theme_list"));
  std::vector<std::string> shown;
  for (const Json& entry : list)
    shown.push_back(entry["id"].get<std::string>() + "/" + entry["origin"].get<std::string>() + "/" +
                    fs::path(entry["dir"].get<std::string>()).filename().string());
  // Id a appears twice, once for each origin: a developer theme does not hide the store's theme in
  // the list.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"a/dev/first", "b/dev/second", "a/store/a", "c/store/c", "d/store/.hidden"}));
  // The developer folder's theme wins a reference (by its folder's name),
  // its setting trimmed as for the list.
  write_file(dev() / "c" / "shot.png", "DEV");
  write_theme_dir(dev() / "c", "c", {{"previews", {"shot.png"}}});
  // REVW is base64 for DEV, the developer folder's file; the store's theme c has no preview and
  // would have answered null.
  EXPECT_EQ(call("morva_theme_preview", {{"themeRef", "c"}}).json, R"("data:image/png;base64,REVW")");
}

// The folders are laid out so that a reference passes the earlier checks and stops at the one its
// row names. The setup needs ocean-dark active, a link to a theme outside the store, and two
// folders without a manifest.
TEST_F(ThemeCommands, DeleteRunsEveryGuardInOrder) {
  write_theme_dir(store() / "ocean-dark", "ocean-dark");
  write_theme_dir(home.root() / "elsewhere", "elsewhere");
  fs::create_directories(store() / "no-manifest");
  fs::create_directories(store() / "empty");
  // The link's target is a valid theme, so the refusal must come from its being a link and not
  // from its content.
  fs::create_directory_symlink(home.root() / "elsewhere", store() / "linked");
  settings({{"morvaTheme", "ocean-dark"}});
  const std::string engine = "update engine error: ";
  // Dots, separators, an empty text and an absolute path are refused as ids. The absolute path of
  // the active theme gets that answer too, not the one for a theme in use.
  const struct {
    std::string ref;
    CommandAnswer answer;
  } cases[] = {
      {"ocean-dark", rejected("engine_error", engine + "请先关闭该主题再删除")},
      {"..", rejected("engine_error", engine + "非法皮肤 id: ..")},
      {"a/b", rejected("engine_error", engine + "非法皮肤 id: a/b")},
      {"a\\b", rejected("engine_error", engine + "非法皮肤 id: a\\b")},
      {".", rejected("engine_error", engine + "非法皮肤 id: .")},
      {"", rejected("engine_error", engine + "非法皮肤 id: ")},
      {(store() / "ocean-dark").string(),
       rejected("engine_error", engine + "非法皮肤 id: " + (store() / "ocean-dark").string())},
      // A drive replaces the store when Windows joins it, whatever the host.
      {"C:", rejected("engine_error", engine + "路径越界，拒绝删除")},
      {"c:x", rejected("engine_error", engine + "路径越界，拒绝删除")},
      {"linked", rejected("engine_error", engine + "linked 是符号链接，拒绝删除")},
      {"missing", rejected("engine_error", engine + "商店中没有该皮肤: missing")},
      // The engine texts' classifier reads "manifest" in the folder's name.
      {"no-manifest", rejected("artifact", engine + "no-manifest 不是有效皮肤目录，拒绝删除")},
      {"empty", rejected("engine_error", engine + "empty 不是有效皮肤目录，拒绝删除")},
  };
  for (const auto& c : cases) {
    const CommandAnswer answer = call("morva_theme_delete", {{"themeRef", c.ref}});
    EXPECT_EQ(answer.kind, c.answer.kind) << c.ref;
    EXPECT_EQ(answer.json, c.answer.json) << c.ref;
  }
  // After all the refusals the active theme, the link and the folder it points to must still be
  // there.
  EXPECT_TRUE(fs::exists(store() / "ocean-dark" / "theme.json"));
  EXPECT_TRUE(fs::exists(home.root() / "elsewhere" / "theme.json"));
  EXPECT_TRUE(fs::is_symlink(store() / "linked"));

  // Another active theme: the store's folder goes, the developer folder's
  // theme of the same id stays and is listed alone.
  write_theme_dir(dev() / "ocean", "ocean-dark");
  // The store named with a trailing separator is the same folder.
  settings(
      {{"morvaTheme", "other"}, {"morvaThemeDir", dev().string()}, {"morvaThemeStoreDir", store().string() + "/"}});
  // ocean-dark is no longer the active theme, so the same reference that was refused above now
  // goes through.
  EXPECT_EQ(call("morva_theme_delete", {{"themeRef", "ocean-dark"}}), resolved("null"));
  EXPECT_FALSE(fs::exists(store() / "ocean-dark"));
  const Json list = testing::answer_value(call("morva_theme_list"));
  // One developer theme and the linked one; the folders without a manifest are not listed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "ocean-dark");
  EXPECT_EQ(list[0]["origin"], "dev");
  EXPECT_EQ(list[1]["id"], "elsewhere");  // through the link
}

TEST_F(ThemeCommands, OpenStoreMakesTheFolderForTheOpener) {
  // The store does not exist before this call, so the command has to create it before passing it
  // on.
  EXPECT_EQ(call("morva_theme_open_store"), resolved("null"));
  EXPECT_TRUE(fs::is_directory(store()));
  EXPECT_EQ(states.app.opener.opened, std::vector<std::string>{store().string()});

  settings({{"morvaThemeStoreDir", " " + (home.root() / "skins").string() + "  "}});
  states.app.opener.failure = "ShellExecuteW failed with code 2";
  EXPECT_EQ(call("morva_theme_open_store"),
            rejected("internal_error", "打开主题目录失败: ShellExecuteW failed with code 2"));
  // The folder is made, at the trimmed path, before the opener is asked, so it stays although
  // opening failed.
  EXPECT_TRUE(fs::is_directory(home.root() / "skins"));
}

TEST_F(ThemeCommands, APathThatIsNoUnicodeTextFailsTheWholeReply) {
  write_theme_dir(store() / "ok", "ok");
  // The byte 0xFF occurs in no valid UTF-8 text, yet Linux accepts it in a file name.
  write_theme_dir(store() / "bad-\xff", "bad");
  // One such folder rejects the whole list, the good theme included, and the reply is a bare JSON
  // string rather than a code and message. The outer parentheses keep the macro from splitting at
  // the comma inside the braces.
  EXPECT_EQ(call("morva_theme_list"),
            (CommandAnswer{CommandAnswer::Kind::Reject, R"("path contains invalid UTF-8 characters")"}));
}

}  // namespace
}  // namespace morva
