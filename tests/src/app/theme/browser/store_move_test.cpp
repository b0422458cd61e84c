// Moving the theme store while the program's own daemon themes a window of
// Debian's Chromium behind the DevTools front on the app's port: through the
// dispatcher, the store goes to the tmpfs of /dev/shm (a rename there fails
// with EXDEV, so the theme is copied), the setting follows, and the daemon,
// sent the moved folder, rebuilds from there and keeps the window themed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engines/theme/cdp/timings.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_site_routes.hpp"

namespace morva {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StoreMoveWithTheDaemon, RepointsTheShownThemeAndKeepsTheWindowThemed) {
  const fs::path site = testing::built::theme_site;
  // The daemon's runtime outlives the session that holds its channels.
  testing::AsyncRunner runner;
  testing::IsolatedHome home;
  testing::LogCapture log;
  const fs::path store = home.data_dir() / "local-data" / "themes";
  fs::create_directories(store);
  fs::copy(site / "themes" / "aurora", store / "aurora", fs::copy_options::recursive);
  const fs::path to = fs::path("/dev/shm") / ("morva-store-daemon-" + std::to_string(getpid()));
  fs::remove_all(to);

  testing::LoopbackServer server(home.root() / "site");
  testing::route_app_window(server, site);
  testing::Chromium chromium(home.root() / "chromium");
  testing::DevToolsFront front(chromium.port(), morva_theme_engine::kDevToolsPort);
  const std::string window = chromium.open_window(server.http_url("/app.html"));
  const auto stamp = [&] { return chromium.evaluate(window, std::string(morva_theme_engine::STAMP_PROBE_SCRIPT)); };

  testing::ApplicationStates states;
  testing::CommandHarness harness;
  states.attach(harness);
  ThemeService& themes = *states.services.theme;
  const auto shown = runner.run([&]() -> asio::awaitable<std::optional<DaemonStatus>> {
    const auto daemon = co_await themes.session().daemon_handle();
    EXPECT_TRUE(daemon.send(store / "aurora"));
    const auto confirmed = co_await themes.session().wait_for_injection("aurora", 30s);
    EXPECT_TRUE(confirmed) << confirmed.error().message;
    co_return co_await themes.session().snapshot();
  }());
  ASSERT_TRUE(shown && shown->stamp);
  ASSERT_TRUE(testing::eventually([&] { return stamp() == *shown->stamp; }, 30s));

  states.app.dialogs.script_pick(std::optional<std::string>(to.string()));
  const CommandAnswer answer = harness.call("morva_theme_pick_store_dir");
  EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << answer.json;
  EXPECT_EQ(testing::answer_value(answer)["moved"], json::Json::array({"aurora"}));
  EXPECT_FALSE(fs::exists(store / "aurora"));
  EXPECT_EQ(json::parse(testing::read_file(home.data_dir() / "settings.json"))->at("morvaThemeStoreDir"), to.string());
  const auto sender = runner.run([&]() -> asio::awaitable<std::optional<fs::path>> {
    auto held = co_await themes.session().lock();
    co_return held.session.theme_sender->current();
  }());
  EXPECT_EQ(sender, std::optional<fs::path>(to / "aurora"));

  // The daemon built the payload again from the moved folder: the same
  // stamp, the window still themed and nothing failing.
  EXPECT_TRUE(testing::eventually(
      [&] {
        size_t builds = 0;
        for (const std::string& line : log.lines()) builds += line.contains("theme payload built id=aurora");
        return builds >= 2;
      },
      30s));
  const auto after = runner.run(themes.session().snapshot());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->themeId, "aurora");
  EXPECT_EQ(after->stamp, shown->stamp);
  EXPECT_FALSE(after->lastError) << *after->lastError;
  EXPECT_EQ(stamp(), *shown->stamp);

  runner.run(themes.session().stop());
  EXPECT_TRUE(testing::eventually([&] { return stamp().is_null(); }, 30s));
  fs::remove_all(to);
}

}  // namespace
}  // namespace morva
