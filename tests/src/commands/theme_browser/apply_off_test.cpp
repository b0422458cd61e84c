// Apply, switching off, the try-on with a restart and the themed launch
// through the real dispatcher, against the app stand-in as a managed
// portable copy that the manager itself stops and starts: with its port the
// stand-in's window in Debian's Chromium shows the settings module over a
// fake settings store, which the hot apply writes; a store that refuses a
// write sends the apply down the native road (config.toml rewritten in a
// transaction with the app stopped, the app started again with its port and
// the daemon attached). Each step of a road is one row: the command and its
// answer, then the journal phases the step went through, config.toml's
// bytes, the backup and the stash, morvaTheme, how the app runs with the
// arguments of every launch, the theme the daemon shows and the warning
// logged. No row leaves a transaction folder or a lock file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/app/store/settings_store.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "tests/src/commands/theme_browser/debuggable_app.hpp"
#include "tests/support/journal_observer.hpp"
#include "tests/support/theme_state.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

using testing::morva_theme_section;

const std::string kPort = std::to_string(morva_theme_engine::kDevToolsPort);
// How the manager starts the app: with the port, and plainly.
const std::string kPortLaunch = " [--remote-debugging-address=127.0.0.1 --remote-debugging-port=" + kPort +
                                " --lang=zh-CN --proxy-pac-url=http://127.0.0.1:19443/proxy.pac]";
const std::string kPlainLaunch = " [--lang=zh-CN --proxy-pac-url=http://127.0.0.1:19443/proxy.pac]";
// As the suite starts the app by hand with its port.
const std::string kHandLaunch = " [--remote-debugging-address=127.0.0.1 --remote-debugging-port=" + kPort + "]";

constexpr const char* kConfig = "model = \"vqz-5\"\n\n[desktop]\nfont = 12\n";

class ApplyRoads;

constexpr const char* kAnyDaemon = "-";

// One step of a road and what it leaves.
struct Row {
  const char* name;
  std::function<void(ApplyRoads&, testing::DebuggableApp&)> before;
  std::string command;
  Json payload;
  // The members of the answered status that are looked at, or the
  // rejection's {code, message}; null for a null answer.
  Json answer;
  bool rejected;
  std::vector<std::string> journal;
  std::string config;
  bool backup;
  std::string stash;  // the stash's theme id, or "none"
  std::optional<std::string> active;
  std::string app;                    // app_state afterwards
  std::optional<std::string> daemon;  // the theme it shows in a window; kAnyDaemon: not looked at
  std::string warning;                // the start of a warning the step logs, or none
};

class ApplyRoads : public testing::ThemeCommandsFixture {
 public:
  explicit ApplyRoads(std::chrono::milliseconds endpoint_deadline = 30s)
      : ThemeCommandsFixture(testing::kProbeLimit, 10s, [endpoint_deadline](ThemeCommandTimings& t) {
          t.endpoint_deadline = endpoint_deadline;
          t.endpoint_pause = 50ms;
          t.session.confirm_poll = 20ms;
        }) {
    write_theme("ember", morva_theme_section("dark", "#cc3300"));
    write_theme("aurora", morva_theme_section("system", "#33cc99"));
    write_theme("plain", std::nullopt);
    testing::write_file(config_path(), kConfig);
  }

  fs::path backup_path() const { return home.data_dir() / "morva-theme-native-backup.json"; }
  void set_active(const std::optional<std::string>& id) {
    AppSettings settings = load_settings().settings;
    settings.morva_theme = id;
    MUST(save_settings(settings));
  }
  // The renderer's store refuses writes of appearanceTheme, the last of the
  // theme's five, until the window is loaded anew.
  void refuse_theme_writes() {
    EXPECT_EQ(evaluate_in_app("window.__fixtureSettings.refuse = 'appearanceTheme'"), "appearanceTheme");
  }
  bool tx_folder_left() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tx_root(), ec))
      if (e.path().filename().string().starts_with("tx-")) return true;
    return false;
  }

  void run_rows(testing::DebuggableApp& app, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      if (row.before) row.before(*this, app);
      testing::observe_journals(tx_root());
      testing::LogCapture log;
      const CommandAnswer answer = answer_of(row.command, row.payload);
      ASSERT_EQ(answer.kind, row.rejected ? CommandAnswer::Kind::Reject : CommandAnswer::Kind::Resolve) << answer.json;
      const Json value = Json::parse(answer.json);
      if (row.answer.is_object() && !row.rejected) {
        for (const auto& [key, expected] : row.answer.items()) EXPECT_EQ(value[key], expected) << key << ": " << value;
      } else {
        EXPECT_EQ(value, row.answer);
      }
      if (kCrashPointsBuilt) {
        EXPECT_EQ(testing::take_observed_journals(), row.journal);
      }
      EXPECT_EQ(testing::read_file(config_path()), row.config);
      EXPECT_EQ(fs::exists(backup_path()), row.backup);
      const auto stash = read_tryon_stash();
      EXPECT_EQ(stash ? stash->theme_id : "none", row.stash);
      EXPECT_EQ(active_theme(), row.active);
      // A copy started last records itself a moment after the answer.
      EXPECT_TRUE(testing::eventually([&] { return app_state(app) == row.app; }, 10s)) << app_state(app) << "\n"
                                                                                       << row.app;
      if (row.daemon != kAnyDaemon) {
        EXPECT_TRUE(daemon_shows(row.daemon));
      }
      std::string warned;
      for (const std::string& line : log.lines())
        if (line.starts_with("[WARN") && line.find(row.warning) != std::string::npos && !row.warning.empty())
          warned = row.warning;
      EXPECT_EQ(warned, row.warning);
      EXPECT_FALSE(tx_folder_left());
      EXPECT_FALSE(fs::exists(tx_root() / "lock"));
    }
  }
};

// The config after the native apply of "ember": the appearance and the code
// themes before the first table, each chrome theme in a table of its own.
const std::string kEmberConfig =
    "model = \"vqz-5\"\nappearanceTheme = \"dark\"\nappearanceDarkCodeThemeId = \"dark-plus\"\n"
    "appearanceLightCodeThemeId = \"light-plus\"\n\n[desktop]\nfont = 12\n\n"
    "[desktop.appearanceDarkChromeTheme]\naccent = \"#cc3300\"\ncontrast = 60\nink = \"#eeeeee\"\n"
    "opaqueWindows = false\nsurface = \"#101010\"\n\n[desktop.appearanceDarkChromeTheme.semanticColors]\n"
    "diffAdded = \"#00aa00\"\ndiffRemoved = \"#aa0000\"\nskill = \"#5500aa\"\n\n"
    "[desktop.appearanceLightChromeTheme]\naccent = \"#cc3300\"\ncontrast = 60\nink = \"#111111\"\n"
    "opaqueWindows = false\nsurface = \"#ffffff\"\n\n[desktop.appearanceLightChromeTheme.semanticColors]\n"
    "diffAdded = \"#00aa00\"\ndiffRemoved = \"#aa0000\"\nskill = \"#5500aa\"\n";

TEST_F(ApplyRoads, ApplyTryOnRestartOffAndTheThemedLaunch) {
  testing::DebuggableApp app(home, "26.715.3", "settings/app-715.html?appVersion=26.715.3&settings={}");
  const std::string stopped = "stopped";
  const std::vector<Row> rows{
      {"apply with the app stopped restarts it with its port and themes it live",
       nullptr,
       "morva_theme_apply",
       {{"themeRef", "ember"}},
       {{"activeTheme", "ember"},
        {"cdpReady", true},
        {"morvaRunning", true},
        {"nativeBackupPresent", true},
        {"tryOnStash", false}},
       false,
       {},
       kConfig,
       true,
       "none",
       "ember",
       "running" + kPortLaunch,
       "ember",
       ""},
      {"apply while it runs with its port goes live at once",
       nullptr,
       "morva_theme_apply",
       {{"themeRef", "aurora"}},
       {{"activeTheme", "aurora"}, {"tryOnStash", false}},
       false,
       {},
       kConfig,
       true,
       "none",
       "aurora",
       "running" + kPortLaunch,
       "aurora",
       ""},
      {"a try-on with a restart stashes and leaves morvaTheme",
       nullptr,
       "morva_theme_try_on_restart",
       {{"themeRef", "ember"}},
       {{"activeTheme", "aurora"}, {"tryOnStash", true}, {"cdpReady", true}},
       false,
       {},
       kConfig,
       true,
       "ember",
       "aurora",
       "running" + kPortLaunch + kPortLaunch,
       "ember",
       ""},
      {"apply whose settings write fails takes the native road",
       [](ApplyRoads& s, testing::DebuggableApp&) { s.refuse_theme_writes(); },
       "morva_theme_apply",
       {{"themeRef", "ember"}},
       {{"activeTheme", "ember"}, {"tryOnStash", false}, {"cdpReady", true}, {"recoveryRequired", false}},
       false,
       {"prepared", "morva_stopped", "morva_stopped staged", "config_committed staged", "morva_launched staged",
        "injection_verified staged", "committed staged"},
       kEmberConfig,
       true,
       "none",
       "ember",
       "running" + kPortLaunch + kPortLaunch + kPortLaunch,
       "ember",
       "热应用失败，降级为停机写 config.toml: update engine error: cdp: "},
      {"off live only tells the daemon",
       nullptr,
       "morva_theme_off",
       {{"full", false}},
       {{"activeTheme", "ember"}, {"nativeBackupPresent", true}},
       false,
       {},
       kEmberConfig,
       true,
       "none",
       "ember",
       "running" + kPortLaunch + kPortLaunch + kPortLaunch,
       std::nullopt,
       ""},
      {"off in full puts the backup back and starts the app plainly",
       nullptr,
       "morva_theme_off",
       {{"full", true}},
       {{"activeTheme", nullptr}, {"nativeBackupPresent", false}, {"tryOnStash", false}, {"morvaRunning", true}},
       false,
       {"prepared", "morva_stopped", "morva_stopped staged", "config_committed staged", "committed staged"},
       kConfig,
       false,
       "none",
       std::nullopt,
       "running" + kPortLaunch + kPortLaunch + kPortLaunch + kPlainLaunch,
       std::nullopt,
       ""},
      {"off in full without a backup restarts a running app and drops the stash",
       [](ApplyRoads& s, testing::DebuggableApp&) {
         s.set_active("ember");
         MUST(write_tryon_stash("ember", morva_theme_engine::NativeSettingsSnapshot{}));
       },
       "morva_theme_off",
       {{"full", true}},
       {{"activeTheme", nullptr}, {"tryOnStash", false}},
       false,
       {},
       kConfig,
       false,
       "none",
       std::nullopt,
       "running" + kPortLaunch + kPortLaunch + kPortLaunch + kPlainLaunch + kPlainLaunch,
       std::nullopt,
       ""},
      {"off in full without a backup starts nothing when the app is stopped",
       [](ApplyRoads& s, testing::DebuggableApp& a) {
         a.close_launched();
         s.set_active("ember");
       },
       "morva_theme_off",
       {{"full", true}},
       {{"activeTheme", nullptr}, {"morvaRunning", false}},
       false,
       {},
       kConfig,
       false,
       "none",
       std::nullopt,
       "stopped" + kPortLaunch + kPortLaunch + kPortLaunch + kPlainLaunch + kPlainLaunch,
       std::nullopt,
       ""},
      {"the launch command themes the app with the recorded theme",
       [](ApplyRoads& s, testing::DebuggableApp&) { s.set_active("ember"); },
       "win_launch_morva",
       Json::object(),
       nullptr,
       false,
       {},
       kConfig,
       true,
       "none",
       "ember",
       "running" + kPortLaunch + kPortLaunch + kPortLaunch + kPlainLaunch + kPlainLaunch + kPortLaunch,
       "ember",
       ""},
      {"a themed launch that fails launches plainly",
       [](ApplyRoads& s, testing::DebuggableApp& a) {
         a.close_launched();
         s.set_active("nowhere");
       },
       "win_launch_morva",
       Json::object(),
       nullptr,
       false,
       {},
       kConfig,
       true,
       "none",
       "nowhere",
       "running" + kPortLaunch + kPortLaunch + kPortLaunch + kPlainLaunch + kPlainLaunch + kPortLaunch + kPlainLaunch,
       kAnyDaemon,
       "themed launch failed, falling back to plain launch: update engine error: 未找到主题: nowhere"},
  };
  run_rows(app, rows);
}

}  // namespace
}  // namespace morva
