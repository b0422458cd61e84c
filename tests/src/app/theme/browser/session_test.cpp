// The theme session with the program's own daemon starter: the daemon polls
// the app's fixed DevTools port, where the DevTools front stands in front of
// Debian's Chromium; an apply is sent and confirmed, and stopping cleans.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engines/theme/cdp/timings.hpp"
#include "src/app/theme/theme_session.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_site_routes.hpp"

namespace morva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ThemeSessionOnTheAppsPort, AppliesConfirmsAndStops) {
  const std::filesystem::path site = testing::built::theme_site;
  testing::ScratchDir scratch;
  testing::LoopbackServer server(scratch.path() / "site");
  testing::route_app_window(server, site);
  testing::Chromium chromium(scratch.path() / "chromium");
  // Needs the browser's port, so Chromium is started first; the daemon itself knows only the fixed
  // port.
  testing::DevToolsFront front(chromium.port(), morva_theme_engine::kDevToolsPort);
  const std::string window = chromium.open_window(server.http_url("/app.html"));
  // Asks the page itself, so the checks below don't rest on the daemon's own report.
  const auto stamp = [&] { return chromium.evaluate(window, std::string(morva_theme_engine::STAMP_PROBE_SCRIPT)); };

  testing::AsyncRunner runner;
  morva_theme_engine::DaemonTimings daemon_timings;
  daemon_timings.cycle = 50ms;
  SharedThemeSession session(theme_daemon_starter(daemon_timings), ThemeSessionTimings{50ms});
  // The lambda is a temporary that the coroutine still refers to for its captures. It lives until
  // this full statement ends, by which time run() has returned the result.
  const auto status = runner.run([&]() -> asio::awaitable<std::optional<DaemonStatus>> {
    const auto daemon = co_await session.daemon_handle();
    // The daemon is sent a folder, while the wait below goes by the theme's id.
    EXPECT_TRUE(daemon.send(site / "themes" / "aurora"));
    const auto confirmed = co_await session.wait_for_injection("aurora", 30s);
    // Not an ASSERT, whose plain return is not allowed in a coroutine; after a failure the
    // snapshot is still taken.
    EXPECT_TRUE(confirmed) << confirmed.error().message;
    co_return co_await session.snapshot();
  }());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->port, morva_theme_engine::kDevToolsPort);
  EXPECT_EQ(status->themeId, "aurora");
  EXPECT_EQ(status->connectedTargets, 1u);
  EXPECT_TRUE(testing::eventually([&] { return stamp() == *status->stamp; }, 30s));

  runner.run(session.stop());
  // Polled, as the page may lose its stamp a little after stop() has finished; null means no stamp
  // is left.
  EXPECT_TRUE(testing::eventually([&] { return stamp().is_null(); }, 30s));
}

}  // namespace
}  // namespace morva
