// Try-on, keep and cancel through the real dispatcher, against the app
// stand-in as a managed portable copy started with its debugging port: its
// window in Debian's Chromium shows the settings module over a fake
// settings store, which the hot apply writes and the live cancel writes
// back; the daemon themes the window. With the app stopped the cancel puts
// the stash into config.toml in one transaction. Each step of a road is one
// row: the command and its exact answer, then what the renderer's store,
// the stash, morvaTheme, config.toml and the daemon hold afterwards, the
// journal phases the step went through and the app's state with the
// arguments of every launch.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/theme/cdp/discovery.hpp"
#include "engines/theme/cdp/session.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/win/install_location.hpp"
#include "tests/src/commands/theme_browser/debuggable_app.hpp"
#include "tests/support/journal_observer.hpp"
#include "tests/support/theme_packages.hpp"
#include "tests/support/theme_state.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

using testing::morva_theme_section;

// The renderer's settings store the page started with.
const std::string kStartStore = R"({"appearanceTheme":"light"})";

class TryOnRoads : public testing::ThemeCommandsFixture {
 protected:
  explicit TryOnRoads(std::chrono::milliseconds renderer_limit = 10s)
      : ThemeCommandsFixture(testing::kProbeLimit, renderer_limit) {
    write_theme("ember", morva_theme_section("dark", "#cc3300"));
    write_theme("aurora", morva_theme_section("system", "#33cc99"));
    write_theme("plain", std::nullopt);
    write_theme("dim", morva_theme_section("dark", "#3366cc", "#dddddd"));
    testing::write_file(config_path(), kConfig);
  }

  static constexpr const char* kConfig = "model = \"vqz-5\"\n\n[desktop]\nfont = 12\n";
};

// What one step expects; an empty `store` is not looked at (the app is
// stopped).
struct Step {
  const char* name;
  std::function<void(TryOnRoads&)> before;
  std::string command;
  Json payload;
  // The answer's JSON, or the rejection's {code, message}; a status is
  // compared by the members given.
  Json answer;
  bool rejected;
  std::string store;
  std::string stash;
  std::optional<std::string> active;
  std::optional<std::string> daemon;  // the theme the daemon shows
  std::vector<std::string> journal;   // the journal lines the step wrote
  std::string app;                    // app_state afterwards
};

// The app as the live roads find it: started once, with its port.
const std::string kLiveApp = "running [--remote-debugging-address=127.0.0.1 --remote-debugging-port=" +
                             std::to_string(morva_theme_engine::kDevToolsPort) + "]";

TEST_F(TryOnRoads, NativeAndCssOnlyTryOnsKeepAndCancelLiveAndNatively) {
  testing::DebuggableApp app(home, "26.715.3",
                             "settings/app-715.html?appVersion=26.715.3&settings=" + std::string(kStartStore));
  app.start();
  ASSERT_EQ(renderer_store(), kStartStore);
  const std::string unset = R"({"appearanceTheme":"light","darkChrome":null,"lightChrome":null,)"
                            R"("darkCodeId":null,"lightCodeId":null})";
  const std::vector<Step> steps{
      {"a reference that resolves nowhere",
       nullptr,
       "morva_theme_try_on",
       {{"themeRef", "nowhere"}},
       {{"code", "engine_error"}, {"message", "update engine error: 未找到主题: nowhere"}},
       true,
       kStartStore,
       "none",
       std::nullopt,
       std::nullopt,
       {},
       kLiveApp},
      {"a native try-on stashes first",
       nullptr,
       "morva_theme_try_on",
       {{"themeRef", "ember"}},
       {{"cdpReady", true}, {"morvaRunning", true}, {"nativeBackupPresent", true}, {"tryOnStash", true}},
       false,
       "",
       "ember " + unset,
       std::nullopt,
       "ember",
       {},
       kLiveApp},
      {"a second try-on keeps the first stash",
       nullptr,
       "morva_theme_try_on",
       {{"themeRef", "aurora"}},
       {{"tryOnStash", true}, {"activeTheme", nullptr}},
       false,
       "",
       "ember " + unset,
       std::nullopt,
       "aurora",
       {},
       kLiveApp},
      {"cancel writes the stash back live",
       nullptr,
       "morva_theme_cancel",
       Json::object(),
       {{"tryOnStash", false}, {"cdpReady", true}},
       false,
       kStartStore,
       "none",
       std::nullopt,
       std::nullopt,
       {},
       kLiveApp},
      {"a CSS-only try-on leaves the settings",
       nullptr,
       "morva_theme_try_on",
       {{"themeRef", "plain"}},
       {{"tryOnStash", false}},
       false,
       kStartStore,
       "none",
       std::nullopt,
       "plain",
       {},
       kLiveApp},
      {"an invalid section tries on CSS only",
       nullptr,
       "morva_theme_try_on",
       {{"themeRef", "dim"}},
       {{"tryOnStash", false}},
       false,
       kStartStore,
       "none",
       std::nullopt,
       "dim",
       {},
       kLiveApp},
      {"a native try-on before keep",
       nullptr,
       "morva_theme_try_on",
       {{"themeRef", "ember"}},
       {{"tryOnStash", true}},
       false,
       "",
       "ember " + unset,
       std::nullopt,
       "ember",
       {},
       kLiveApp},
      {"keep records the theme and drops the stash",
       nullptr,
       "morva_theme_keep",
       {{"themeRef", "ember"}},
       nullptr,
       false,
       "",
       "none",
       "ember",
       "ember",
       {},
       kLiveApp},
  };
  std::string kept_store;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.before) step.before(*this);
    testing::observe_journals(tx_root());
    const CommandAnswer answer = answer_of(step.command, step.payload);
    ASSERT_EQ(answer.kind, step.rejected ? CommandAnswer::Kind::Reject : CommandAnswer::Kind::Resolve) << answer.json;
    const Json value = Json::parse(answer.json);
    if (step.answer.is_object() && !step.rejected) {
      for (const auto& [key, expected] : step.answer.items()) EXPECT_EQ(value[key], expected) << key << ": " << value;
    } else {
      EXPECT_EQ(value, step.answer);
    }
    const std::string store_now = renderer_store();
    if (!step.store.empty()) {
      EXPECT_EQ(store_now, step.store);
    }
    EXPECT_EQ(stash(), step.stash);
    EXPECT_EQ(active_theme(), step.active);
    EXPECT_TRUE(daemon_shows(step.daemon));
    EXPECT_EQ(testing::read_file(config_path()), kConfig) << "the live roads never write config.toml";
    EXPECT_EQ(testing::take_observed_journals(), step.journal);
    EXPECT_EQ(app_state(app), step.app);
    kept_store = store_now;
  }
  // The theme's five settings, as the hot apply wrote them and keep left them.
  const Json kept = Json::parse(kept_store);
  EXPECT_EQ(kept["appearanceTheme"], "dark");
  EXPECT_EQ(kept["appearanceDarkChromeTheme"]["accent"], "#cc3300");
  EXPECT_EQ(kept["appearanceDarkCodeThemeId"], "dark-plus");
  EXPECT_EQ(kept["appearanceLightCodeThemeId"], "light-plus");
  EXPECT_TRUE(kept["appearanceLightChromeTheme"].is_object());
  EXPECT_FALSE(fs::exists(tx_root() / "lock"));
}

// A store that refuses appearanceTheme, the last of the theme's five
// writes: once (the write-back of the four written before it holds) or
// every time (the write-back unsets the four, is refused appearanceTheme
// in turn and says so in the log). The answer is the first error either
// way. Each row wraps the store's requests anew; an earlier row's wrapper is
// disarmed by then.
struct FailedWriteCase {
  const char* name;
  bool every_time;
  std::string store;             // the renderer's store afterwards
  std::vector<std::string> log;  // the write-back's lines, level and text
};

TEST_F(TryOnRoads, AFailedWriteIsWrittenBackAndItsErrorReturned) {
  const std::vector<FailedWriteCase> cases{
      {"the write-back holds", false, kStartStore, {}},
      {"the write-back fails too",
       true,
       kStartStore,
       {"[ERROR] 原生设置写入失败且回写也失败: cdp: hot-import-unsupported: 写入外观设置: appearanceTheme: Error: "
        "store refused appearanceTheme"}},
  };
  testing::DebuggableApp app(home, "26.715.3",
                             "settings/app-715.html?appVersion=26.715.3&settings=" + std::string(kStartStore));
  app.start();
  for (const FailedWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_tryon_stash();
    ASSERT_EQ(renderer_store(), kStartStore);
    evaluate_in_app(std::string(R"((() => {
      const fixture = window.__fixtureSettings, request = fixture.request;
      let armed = true;
      fixture.request = async (name, options) => {
        if (armed && name === "set-setting" && options.params.key === "appearanceTheme") {
          armed = )") +
                    (c.every_time ? "true" : "false") + R"(;
          throw new Error("store refused appearanceTheme");
        }
        return request(name, options);
      };
      return true;
    })())");
    testing::observe_journals(tx_root());
    testing::LogCapture log;
    const CommandAnswer answer = answer_of("morva_theme_try_on", {{"themeRef", "ember"}});
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
    EXPECT_EQ(Json::parse(answer.json)["message"],
              "update engine error: cdp: hot-import-unsupported: 写入外观设置: appearanceTheme: Error: store refused "
              "appearanceTheme");
    EXPECT_EQ(renderer_store(), c.store);
    std::vector<std::string> failures;
    for (const std::string& line : log.lines())
      if (line.find("回写") != std::string::npos)
        failures.push_back(line.substr(0, line.find(' ')) + " " + line.substr(line.rfind("] ") + 2));
    EXPECT_EQ(failures, c.log);
    EXPECT_EQ(stash().substr(0, 6), "ember ") << "the stash written before the write stays";
    EXPECT_EQ(run(theme().session().snapshot()), std::nullopt) << "the daemon is not touched";
    EXPECT_EQ(testing::take_observed_journals(), std::vector<std::string>{});
    EXPECT_EQ(app_state(app), kLiveApp);
    EXPECT_EQ(testing::read_file(config_path()), kConfig);
  }
}

// The app's port answers, but no window in it is the app's: the try-on
// waits its (shortened) limit for a verified renderer and refuses. The
// native backup is made before, the stash is not.
class TryOnWithoutTheAppWindow : public TryOnRoads {
 protected:
  TryOnWithoutTheAppWindow() : TryOnRoads(300ms) {}
};

TEST_F(TryOnWithoutTheAppWindow, WaitsForAVerifiedRendererAndRefuses) {
  testing::DebuggableApp app(home, "26.715.3", "settings/layout-none.html");
  app.start();
  testing::observe_journals(tx_root());
  const CommandAnswer answer = answer_of("morva_theme_try_on", {{"themeRef", "ember"}});
  ASSERT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
  EXPECT_EQ(Json::parse(answer.json),
            (Json{{"code", "engine_error"},
                  {"message", "update engine error: cdp: no verified Morva renderer on 127.0.0.1:" +
                                  std::to_string(morva_theme_engine::kDevToolsPort) +
                                  ": no page matched the Morva shell markers"}}));
  EXPECT_TRUE(fs::exists(home.data_dir() / "morva-theme-native-backup.json"));
  EXPECT_EQ(stash(), "none");
  EXPECT_EQ(active_theme(), std::nullopt);
  EXPECT_EQ(testing::read_file(config_path()), kConfig);
  EXPECT_EQ(run(theme().session().snapshot()), std::nullopt) << "no daemon was started";
  EXPECT_EQ(testing::take_observed_journals(), std::vector<std::string>{});
  EXPECT_EQ(app_state(app), kLiveApp);
}

TEST_F(TryOnRoads, CancelRestoresNativelyWithTheAppStoppedAndRefusesItRunningWithoutThePort) {
  testing::DebuggableApp app(home);
  MUST(write_tryon_stash("ember", morva_theme_engine::NativeSettingsSnapshot{.appearance_theme = Json("light"),
                                                                             .dark_chrome = std::nullopt,
                                                                             .light_chrome = std::nullopt,
                                                                             .dark_code_id = Json("dark-plus"),
                                                                             .light_code_id = std::nullopt}));
  const std::string stashed = stash();

  // Running without the port: refused, the stash stays.
  app.start_plain();
  testing::observe_journals(tx_root());
  const CommandAnswer refused = answer_of("morva_theme_cancel");
  EXPECT_EQ(refused.kind, CommandAnswer::Kind::Reject);
  EXPECT_EQ(Json::parse(refused.json),
            (Json{{"code", "engine_error"},
                  {"message",
                   "update engine error: Morva 正在运行但没有调试端口，暂时无法撤销原生试穿——退出 Morva "
                   "后重试，或使用完全恢复"}}));
  EXPECT_EQ(stash(), stashed);
  EXPECT_EQ(testing::read_file(config_path()), kConfig);
  EXPECT_EQ(testing::take_observed_journals(), std::vector<std::string>{});
  EXPECT_EQ(app_state(app), "running []");
  app.stop();

  // Stopped: the stash goes into config.toml, in one committed transaction.
  const Json status = Json::parse(call("morva_theme_cancel"));
  EXPECT_EQ(status["tryOnStash"], false);
  EXPECT_EQ(status["morvaRunning"], false);
  EXPECT_EQ(stash(), "none");
  // The top-level keys before the first table; the unset one stays unset.
  const std::string config = testing::read_file(config_path());
  EXPECT_EQ(config,
            "model = \"vqz-5\"\nappearanceTheme = \"light\"\nappearanceDarkCodeThemeId = \"dark-plus\"\n\n[desktop]\n"
            "font = 12\n");
  EXPECT_FALSE(fs::exists(tx_root() / "lock"));
  EXPECT_TRUE(!fs::exists(tx_root()) || fs::is_empty(tx_root()));
  if (kCrashPointsBuilt) {
    EXPECT_EQ(testing::take_observed_journals(), testing::golden_lines("tryon_cancel_native.txt"));
  }
  EXPECT_EQ(app_state(app), "stopped []") << "cancel starts nothing";

  // Without a stash only the daemon is told.
  EXPECT_EQ(Json::parse(call("morva_theme_cancel"))["tryOnStash"], false);
  EXPECT_EQ(testing::read_file(config_path()), config);
}

TEST_F(TryOnRoads, RefusalsChangeNothing) {
  // Not debuggable: nothing listens on the port.
  const auto refusal = [&](const std::string& command, const Json& payload) {
    const CommandAnswer answer = answer_of(command, payload);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
    return Json::parse(answer.json)["message"].get<std::string>();
  };
  EXPECT_EQ(refusal("morva_theme_try_on", {{"themeRef", "ember"}}),
            "update engine error: morva-not-debuggable: Morva 未以调试模式运行");
  // An unfinished transaction refuses before the theme is resolved.
  testing::write_theme_tx(tx_root(), "left", morva_theme_engine::TxPhase::MorvaStopped);
  EXPECT_EQ(refusal("morva_theme_try_on", {{"themeRef", "nowhere"}}),
            "update engine error: 存在未完结的原生主题事务（txId=left，phase=MorvaStopped）——重启 Manager "
            "可触发自动恢复，或手动检查 " +
                (tx_root() / "tx-left").string());
  // Keep of a theme that does not load.
  testing::write_file(store() / "broken" / "theme.json", "{");
  EXPECT_TRUE(
      refusal("morva_theme_keep", {{"themeRef", "broken"}}).starts_with("update engine error: theme package: "));
  EXPECT_EQ(stash(), "none");
  EXPECT_EQ(active_theme(), std::nullopt);
  EXPECT_FALSE(fs::exists(home.data_dir() / "morva-theme-native-backup.json"));
  EXPECT_EQ(testing::read_file(config_path()), kConfig);
  EXPECT_EQ(run(theme().session().snapshot()), std::nullopt) << "no daemon was started";

  // Keep without a try-on only records the theme.
  EXPECT_EQ(call("morva_theme_keep", {{"themeRef", "plain"}}), "null");
  EXPECT_EQ(active_theme(), "plain");
}

}  // namespace
}  // namespace morva
