// Moving the theme store through the real dispatcher: the picker's answers,
// the folders refused, the themes moved across two file systems (the
// scratch folder's disk and the tmpfs of /dev/shm, where a rename fails
// with EXDEV), skipped and left behind, a copy that fails and its retry, the
// setting saved beside another writer's change, and the daemon pointed at
// the moved theme.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/json.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/commands/theme.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::IsolatedHome;
using testing::read_file;
using testing::theme_manifest;
using testing::write_file;

// A theme with a file in a subfolder, so that a move which took only the top level would be
// noticed. The "PNG" content is what the tests read back at the target.
void write_theme_dir(const fs::path& dir, const std::string& id) {
  write_file(dir / "theme.json", theme_manifest(id, Json::object()));
  write_file(dir / "theme.css", ":root{}");
  write_file(dir / "assets" / "bg.png", "PNG");
}

// A folder of its own on the tmpfs, gone with the test.
struct TmpfsFolder {
  // The process id keeps test processes that run side by side out of each other's folder.
  fs::path path = fs::path("/dev/shm") / ("morva-store-move-" + std::to_string(getpid()));
  // Clears what an earlier process with the same id may have left. The folder itself is not
  // created here.
  TmpfsFolder() { fs::remove_all(path); }
  ~TmpfsFolder() {
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The file operations handed to the store keep a pointer to this fixture and read its switches at
// each call, so a test can turn failures on and off between two commands. The switches are
// declared before `states` and so outlive it.
class StoreMove : public ::testing::Test {
 protected:
  // The system's file operations, with a rename and a copy that fail on
  // demand, and a hook the move runs before each rename.
  static ManagerServices services(StoreMove* self) {
    ManagerServices given = testing::standin_services();
    // Copied into both lambdas, so the real operations stay usable after this function returns.
    StoreMoveFiles system = system_store_move_files();
    StoreMoveFiles files{[self, system](const fs::path& from, const fs::path& to) {
                           // The hook runs ahead of the forced failure, so it fires for a rename
                           // that is about to fail as well.
                           if (self->before_rename) self->before_rename();
                           // The same error a rename across file systems gives, which lets a test
                           // reach the copying path on a single disk.
                           if (self->fail_renames) return std::make_error_code(std::errc::cross_device_link);
                           return system.rename(from, to);
                         },
                         [self, system](const fs::path& from, const fs::path& to) {
                           // Matches the file name alone, whatever theme folder it lies in. Once
                           // cleared, it matches no named file and copies go through.
                           if (self->fail_copy_of == from.filename().string())
                             return std::make_error_code(std::errc::io_error);
                           return system.copy_file(from, to);
                         }};
    given.theme_store = std::make_unique<ThemeStoreService>(system_theme_folders(), morva_theme_engine::ImportLimits{},
                                                            compiled_skin_mirrors(), files);
    given.theme = std::make_unique<ThemeService>(*given.theme_store);
    return given;
  }

  void SetUp() override { states.attach(harness); }

  // Where the store lies while the settings name no other folder.
  fs::path store() const { return home.data_dir() / "local-data" / "themes"; }
  // Replaces the whole file. Code that wants to keep the other keys must read them first, as the
  // hook in the move test does.
  void settings(const Json& values) { write_file(home.data_dir() / "settings.json", json::compact(values)); }
  // The file must exist and hold valid JSON, since the parse result is dereferenced unchecked.
  Json saved_settings() const { return *json::parse(read_file(home.data_dir() / "settings.json")); }

  // Scripts one picker answer and runs the command that consumes it; nullopt stands for a
  // cancelled dialog.
  CommandAnswer pick(const std::optional<std::string>& chosen) {
    states.app.dialogs.script_pick(chosen);
    return harness.call("morva_theme_pick_store_dir");
  }
  static CommandAnswer resolved(std::string json) { return {CommandAnswer::Kind::Resolve, std::move(json)}; }
  static CommandAnswer rejected(std::string_view code, std::string_view message) {
    return {CommandAnswer::Kind::Reject, json::compact(Json{{"code", code}, {"message", message}})};
  }
  // Rendered as text, so the order of the ids in moved and skipped is part of what is compared.
  static std::string result(const fs::path& from, const fs::path& to, const std::vector<std::string>& moved,
                            const std::vector<std::string>& skipped) {
    return json::compact(Json{{"from", from.string()},
                              {"to", to.string()},
                              {"moved", json::texts(moved)},
                              {"skipped", json::texts(skipped)}});
  }

  // The daemon's side of the theme channel, as the session holds it.
  morva_theme_engine::ThemeReceiver attach_daemon(const std::optional<fs::path>& shown) {
    // The channel starts out holding `shown`, as if the daemon already displayed that folder.
    auto [sender, receiver] = morva_engine::make_latest_channel<morva_theme_engine::ThemeFolder>(shown);
    // The coroutine's captures live in the lambda, a temporary that lasts until the end of this
    // statement, so the run has to finish within it. `mutable` allows the captured sender to be
    // moved on.
    runner.run([&, sender = std::move(sender)]() mutable -> boost::asio::awaitable<void> {
      auto held = co_await states.services.theme->session().lock();
      // Set while the session's lock is held. A further call replaces the sender of the one
      // before, which gives each table row a fresh channel.
      held.session.theme_sender.emplace(std::move(sender));
    }());
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(receiver);
  }

  IsolatedHome home;
  std::atomic<bool> fail_renames{false};
  std::string fail_copy_of;
  std::function<void()> before_rename;
  testing::ApplicationStates states{services(this)};
  testing::CommandHarness harness;
  testing::AsyncRunner runner;
};

// The rule works on the path's text, component by component. "." and a trailing separator do not
// count, so /d/./themes/. is the same as /d/themes. /d/themes2 is apart although it shares the
// leading characters, letter case matters, and ".." is not resolved. Nested holds in both
// directions, for a folder inside the store and for one that contains it.
TEST(StorePlacementRule, ComparesComponents) {
  const struct {
    const char* store;
    const char* chosen;
    StorePlacement placement;
  } rows[] = {
      {"/d/themes", "/d/themes", StorePlacement::Same},       {"/d/themes", "/d/themes/", StorePlacement::Same},
      {"/d/themes", "/d/./themes/.", StorePlacement::Same},   {"/d/themes", "/d/Themes", StorePlacement::Apart},
      {"/d/themes", "/d/themes/sub", StorePlacement::Nested}, {"/d/themes", "/d", StorePlacement::Nested},
      {"/d/themes", "/d/themes2", StorePlacement::Apart},     {"/d/themes", "/e/themes", StorePlacement::Apart},
      {"/d/themes", "/d/x/../themes", StorePlacement::Apart},
  };
  for (const auto& row : rows)
    EXPECT_EQ(store_placement(row.store, row.chosen), row.placement) << row.store << " " << row.chosen;
}

// Every answer here has to end before any file is touched: null for a cancel or the store itself,
// an error for a folder inside or above it.
TEST_F(StoreMove, CancelTheSameFolderAndNestedOnesChangeNothing) {
  write_theme_dir(store() / "a", "a");
  EXPECT_EQ(pick(std::nullopt), resolved("null"));
  EXPECT_EQ(pick(store().string() + "/"), resolved("null"));
  EXPECT_EQ(pick((store() / "inner").string()),
            rejected("engine_error", "update engine error: 新目录不能嵌套在当前主题目录内"));
  EXPECT_EQ(pick(store().parent_path().string()),
            rejected("engine_error", "update engine error: 新目录不能嵌套在当前主题目录内"));
  const auto picks = states.app.dialogs.picks();
  // One dialog for each pick, the refused ones included: the folder is judged after the dialog
  // closes.
  ASSERT_EQ(picks.size(), 4u);
  EXPECT_EQ(picks[0].kind, shell::PathDialog::Kind::Folder);
  EXPECT_EQ(picks[0].title, "选择主题存储目录");
  EXPECT_EQ(picks[0].start_folder, store().string());
  EXPECT_TRUE(fs::exists(store() / "a" / "theme.json"));
  // The refused target must not have been created on the way.
  EXPECT_FALSE(fs::exists(store() / "inner"));
  EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json"));
}

// The store lies in the scratch home and the target on the tmpfs, so the real rename can fail and
// the themes arrive by copying. Valid themes move, a name already taken at the target is skipped,
// and what is not a valid theme appears in neither list.
TEST_F(StoreMove, MovesValidThemesAcrossFileSystemsAndKeepsAnotherWritersSettings) {
  TmpfsFolder tmpfs;
  const fs::path to = tmpfs.path / "new-store";
  write_theme_dir(store() / "aurora", "aurora");
  write_theme_dir(store() / "ember", "ember");
  write_theme_dir(store() / "taken", "taken");
  write_file(store() / "broken" / "theme.json", "{");
  write_file(store() / "loose.txt", "x");
  // A plain file is enough to occupy the name; it need not be a theme folder.
  write_file(to / "taken", "a file of that name");
  settings({{"morvaTheme", "ember"}});
  // Another writer changes the settings while the themes move.
  before_rename = [&] {
    // Reads the current file and adds one key, so running before more than one rename does no
    // harm.
    Json now = saved_settings();
    now["morvaThemeDir"] = "/elsewhere";
    settings(now);
  };
  testing::LogCapture log;
  // moved lists aurora before ember; broken and loose.txt are reported nowhere.
  EXPECT_EQ(pick(to.string()), resolved(result(store(), to, {"aurora", "ember"}, {"taken"})));
  for (const char* moved : {"aurora", "ember"}) {
    EXPECT_EQ(read_file(to / moved / "assets" / "bg.png"), "PNG");
    EXPECT_FALSE(fs::exists(store() / moved));
  }
  // Left behind: the skipped theme, the invalid folder and the loose file.
  EXPECT_TRUE(fs::exists(store() / "taken" / "theme.json"));
  EXPECT_TRUE(fs::exists(store() / "broken" / "theme.json"));
  EXPECT_TRUE(fs::exists(store() / "loose.txt"));
  EXPECT_FALSE(fs::exists(to / "broken"));
  const Json saved = saved_settings();
  // The three keys together show that the store's folder is added to the settings as they are when
  // saved. Writing back a copy read before the move would lose morvaThemeDir.
  EXPECT_EQ(saved["morvaThemeStoreDir"], to.string());
  EXPECT_EQ(saved["morvaThemeDir"], "/elsewhere");
  EXPECT_EQ(saved["morvaTheme"], "ember");
  EXPECT_TRUE(
      log.contains("skin store migrated from=" + store().string() + " to=" + to.string() + " moved=2 skipped=1"));

  // A store that does not exist yet: the folder is made, nothing moves.
  const fs::path third = home.root() / "third" / "store";
  // The saved setting now names a folder that is gone, and the reply still gives it as the place
  // moved from.
  fs::remove_all(to);
  EXPECT_EQ(pick(third.string()), resolved(result(to, third, {}, {})));
  EXPECT_TRUE(fs::is_directory(third));
  EXPECT_EQ(saved_settings()["morvaThemeStoreDir"], third.string());
}

// Aurora fails in the middle of its copy. Its partial target must go, its source must stay, and
// the store setting must not be written; then the same move is repeated.
TEST_F(StoreMove, AFailedCopyLeavesNoPartOfItAndARetryMovesIt) {
  const fs::path to = home.root() / "moved";
  write_theme_dir(store() / "aurora", "aurora");
  write_theme_dir(store() / "ember", "ember");
  // Stays on for the retry too, so the second attempt also goes through the copy.
  fail_renames = true;
  // Fails the file in the subfolder, not the theme as a whole.
  fail_copy_of = "bg.png";
  const CommandAnswer failed = pick(to.string());
  EXPECT_EQ(failed.kind, CommandAnswer::Kind::Reject);
  // The message names the theme folder being moved, not the file that failed; 5 is the system's
  // number for an input/output error.
  EXPECT_EQ(testing::answer_value(failed)["message"],
            "迁移 " + (store() / "aurora").string() + " 失败: Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(to / "aurora"));
  EXPECT_TRUE(fs::exists(store() / "aurora" / "assets" / "bg.png"));
  // With no setting saved, the old folder is still the store, which is why the retry reports it as
  // the source.
  EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json"));

  fail_copy_of.clear();
  EXPECT_EQ(pick(to.string()), resolved(result(store(), to, {"aurora", "ember"}, {})));
  EXPECT_EQ(read_file(to / "aurora" / "assets" / "bg.png"), "PNG");
}

// Each row starts with aurora in the store, repoints once before and once after it moves, and puts
// it back. Only a shown folder that lay in the store and now exists at the target is followed. The
// row with the trailing separator expects a path without one.
TEST_F(StoreMove, TheDaemonFollowsOnlyAStoreThemeThatMoved) {
  const fs::path to = home.root() / "moved";
  write_theme_dir(store() / "aurora", "aurora");
  write_theme_dir(home.root() / "dev" / "mine", "mine");
  const struct {
    std::string name;
    std::optional<fs::path> shown;
    std::optional<fs::path> after;
  } rows[] = {
      {"a store theme", store() / "aurora", to / "aurora"},
      {"a store theme named with a trailing separator", fs::path(store().string() + "/aurora/"), to / "aurora"},
      {"a developer theme", home.root() / "dev" / "mine", home.root() / "dev" / "mine"},
      {"a store folder that did not move", store() / "gone", store() / "gone"},
      {"no theme", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    auto receiver = attach_daemon(row.shown);
    // Nothing is at the target yet, so the daemon must keep its folder even when that lies in the
    // store.
    runner.run(states.services.theme->repoint_moved_store(store(), to));
    EXPECT_EQ(receiver.current(), row.shown) << row.name << ": nothing moved yet";
    // The rename below needs the parent folder; on later rows it exists already and the call does
    // nothing.
    fs::create_directories(to);
    fs::rename(store() / "aurora", to / "aurora");
    runner.run(states.services.theme->repoint_moved_store(store(), to));
    EXPECT_EQ(receiver.current(), row.after) << row.name;
    // Restores the starting state for the next row and, after the last one, for the command below.
    fs::rename(to / "aurora", store() / "aurora");
  }
  // Through the command.
  auto receiver = attach_daemon(store() / "aurora");
  // The loop leaves the target behind as an empty folder, which the command accepts.
  EXPECT_EQ(pick(to.string()), resolved(result(store(), to, {"aurora"}, {})));
  EXPECT_EQ(receiver.current(), std::optional<fs::path>(to / "aurora"));
}

}  // namespace
}  // namespace morva
