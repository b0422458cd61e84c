// Launch and restart of the macOS build through the real dispatcher: the
// themed roads when theme orchestration answers, the plain start through
// open otherwise, with the arguments and the environment the app is given.
#include <signal.h>

#include <atomic>

#include <gtest/gtest.h>

#include "src/app/store/settings_store.hpp"
#include "tests/macos/commands/mac_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_clock.hpp"

namespace morva::testing {
namespace {

using json::Json;

struct Themed {
  std::atomic<int> launches{0}, restarts{0};
  bool launch_answer = false;
  std::optional<AppError> restart_failure;
};

class FakeThemedLaunch final : public ThemedLaunch {
 public:
  explicit FakeThemedLaunch(Themed& themed) : themed_(themed) {}
  bool themed_launch(const AppSettings& settings) override {
    ++themed_.launches;
    return settings.morva_theme.has_value() && themed_.launch_answer;
  }

 private:
  Themed& themed_;
};

class FakeThemedRestart final : public ThemedRestart {
 public:
  explicit FakeThemedRestart(Themed& themed) : themed_(themed) {}
  Expected<void, AppError> themed_restart(const AppSettings&) override {
    ++themed_.restarts;
    if (themed_.restart_failure) return std::unexpected(*themed_.restart_failure);
    return {};
  }

 private:
  Themed& themed_;
};

// The restart's waits pass at once.
FakeClock g_clock;

// The themed roads of `themed` and a language proxy that started on `port`
// (none: it did not start).
ManagerServices launch_services(Themed& themed, std::optional<uint16_t> port) {
  ManagerServices services = standin_services();
  services.launcher.clock = &g_clock;
  services.themed_launch = std::make_unique<FakeThemedLaunch>(themed);
  services.themed_restart = std::make_unique<FakeThemedRestart>(themed);
  services.i18n_proxy = std::make_unique<morva_win_engine::I18nProxy>([port] {
    return port ? morva_win_engine::I18nProxyState{true, *port} : morva_win_engine::I18nProxyState{};
  });
  return services;
}

Themed g_themed;

class MacLaunchTest : public MacCommandsTest {
 protected:
  MacLaunchTest() : MacCommandsTest(launch_services(g_themed, std::nullopt)) {
    g_themed.launches = 0;
    g_themed.restarts = 0;
    g_themed.launch_answer = false;
    g_themed.restart_failure.reset();
  }

  void select_theme(bool block_updates = false) {
    AppSettings settings = load_settings().settings;
    settings.morva_theme = "midnight";
    settings.disable_morva_self_updates = block_updates;
    ASSERT_TRUE(save_settings(settings));
  }
  void block_updates() {
    AppSettings settings = load_settings().settings;
    settings.disable_morva_self_updates = true;
    ASSERT_TRUE(save_settings(settings));
  }

  std::vector<MacPrograms::Run> opens() const {
    std::vector<MacPrograms::Run> out;
    for (auto& run : programs_.runs())
      if (run.program == "open") out.push_back(run);
    return out;
  }
  // Waits for the `count`th start of open, which the launch does not wait for.
  bool opened(size_t count) {
    return eventually([&] { return opens().size() >= count; });
  }
};

TEST_F(MacLaunchTest, APlainLaunchOpensTheDetectedBundleWithTheLanguageArguments) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  EXPECT_TRUE(resolved("mac_launch_morva").is_null());
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(opens()[0].args,
            (std::vector<std::string>{"-n", "-a", app(), "--args", "--lang=zh-CN", "--proxy-pac-url="}));
  EXPECT_FALSE(opens()[0].updater_switch);
  // No theme selected: the themed road was offered and declined.
  EXPECT_EQ(g_themed.launches, 1);
  // A second launch while the app runs still asks for a new instance.
  ASSERT_TRUE(eventually([&] { return resolved("mac_status")["running"] == true; }));
  EXPECT_TRUE(resolved("mac_launch_morva").is_null());
  ASSERT_TRUE(opened(2));
  EXPECT_EQ(opens()[1].args[0], "-n");
}

TEST_F(MacLaunchTest, BlockedUpdatesReachTheAppsEnvironment) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  block_updates();
  EXPECT_TRUE(resolved("mac_launch_morva").is_null());
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(opens()[0].updater_switch, "false");
}

TEST_F(MacLaunchTest, AnInheritedUpdaterSwitchPassesThroughUntouched) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  home_.env().set("MORVA_SPARKLE_ENABLED", "true");
  EXPECT_TRUE(resolved("mac_launch_morva").is_null());
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(opens()[0].updater_switch, "true");
}

TEST_F(MacLaunchTest, ASelectedThemeLaunchesThroughTheThemedRoad) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  select_theme();
  g_themed.launch_answer = true;
  EXPECT_TRUE(resolved("mac_launch_morva").is_null());
  EXPECT_EQ(g_themed.launches, 1);
  EXPECT_FALSE(programs_.ran("open"));
  // The themed road failing falls back to the plain launch.
  g_themed.launch_answer = false;
  EXPECT_TRUE(resolved("mac_launch_morva").is_null());
  EXPECT_TRUE(opened(1));
}

TEST_F(MacLaunchTest, LaunchFailures) {
  // Nothing installed.
  EXPECT_EQ(rejected("mac_launch_morva")["message"], "update engine error: 没有可打开的 Morva");
  // open cannot be started.
  MacPrograms::write_bundle(applications() / "Morva.app");
  programs_.remove("open");
  LogCapture logs;
  const Json failed = rejected("mac_launch_morva");
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("update engine error: 打开 Morva 失败: "))
      << failed.dump();
  EXPECT_TRUE(logs.contains("macOS launch Morva failed error="));
}

TEST_F(MacLaunchTest, RestartIsThemedWhenAThemeIsSelectedAndPlainOtherwise) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  {
    // No theme: the plain restart launches the copy that does not run.
    LogCapture logs;
    EXPECT_TRUE(resolved("mac_restart_morva").is_null());
    EXPECT_EQ(g_themed.restarts, 0);
    ASSERT_TRUE(opened(1));
    EXPECT_FALSE(logs.contains("themed restart failed"));
  }
  select_theme();
  {
    LogCapture logs;
    EXPECT_TRUE(resolved("mac_restart_morva").is_null());
    EXPECT_EQ(g_themed.restarts, 1);
    EXPECT_FALSE(logs.contains("themed restart failed"));
  }
  g_themed.restart_failure = AppError::internal("theme writer broke");
  {
    LogCapture logs;
    EXPECT_TRUE(resolved("mac_restart_morva").is_null());
    size_t warnings = 0;
    for (const auto& line : logs.lines())
      warnings +=
          line.find("themed restart failed, falling back to plain restart: theme writer broke") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(opened(2));
  }
  std::filesystem::remove_all(applications() / "Morva.app");
  EXPECT_EQ(rejected("mac_restart_morva")["message"], "update engine error: 没有可打开的 Morva");
}

// Without a stand-in for it, the restart's themed road is the theme
// service's own, run on the runtime: a selected theme the store does not
// hold fails there with the service's text, and the restart goes plain.
class MacRestartThroughTheThemeService : public MacCommandsTest {
 protected:
  MacRestartThroughTheThemeService()
      : MacCommandsTest([] {
          ManagerServices services = standin_services();
          services.launcher.clock = &g_clock;
          return services;
        }()) {}
};

TEST_F(MacRestartThroughTheThemeService, AThemeTheStoreLacksFallsBackToThePlainRestart) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  AppSettings settings = load_settings().settings;
  settings.morva_theme = "not-in-the-store";
  ASSERT_TRUE(save_settings(settings));
  LogCapture logs;
  EXPECT_TRUE(resolved("mac_restart_morva").is_null());
  EXPECT_TRUE(logs.contains("themed restart failed, falling back to plain restart: "));
  EXPECT_FALSE(logs.contains("no runtime handed this restart over"));
  EXPECT_TRUE(eventually([&] {
    for (const auto& run : programs_.runs())
      if (run.program == "open") return true;
    return false;
  }));
}

TEST_F(MacLaunchTest, RestartClosesARunningCopyBeforeItStartsItAgain) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  // A real process plays the running copy; the runner reaps it once it ends.
  morva_engine::Command sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"60"};
  auto started = morva_engine::spawn_and_watch_liveness(sleeper, std::chrono::milliseconds{0});
  ASSERT_TRUE(started && started->child);
  const int pid = static_cast<int>(started->child->pid());
  started->child.reset();
  programs_.add_process(app() + "/Contents/MacOS/Morva --lang=zh-CN", pid);
  const size_t sleeps_before = g_clock.sleeps().size();

  EXPECT_TRUE(resolved("mac_restart_morva").is_null());
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  ASSERT_TRUE(opened(1));
  const auto sleeps = g_clock.sleeps();
  ASSERT_GT(sleeps.size(), sleeps_before);
  EXPECT_EQ(sleeps.back(), std::chrono::milliseconds(2000));
}

class MacLaunchWithProxyTest : public MacCommandsTest {
 protected:
  MacLaunchWithProxyTest() : MacCommandsTest(launch_services(g_themed, 19443)) {}
};

TEST_F(MacLaunchWithProxyTest, TheRunningProxysAddressIsTheLastArgument) {
  MacPrograms::write_bundle(applications() / "Morva.app");
  EXPECT_TRUE(resolved("mac_launch_morva").is_null());
  ASSERT_TRUE(eventually([&] { return programs_.ran("open"); }));
  for (const auto& run : programs_.runs()) {
    if (run.program != "open") continue;
    EXPECT_EQ(run.args.back(), "--proxy-pac-url=http://127.0.0.1:19443/proxy.pac");
  }
}

}  // namespace
}  // namespace morva::testing
