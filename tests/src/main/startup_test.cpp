// The rules of start-up that need no window: the navigation policy, the
// warning of an unhealthy configuration, and start-up recovery waiting for
// the web-view safety gate.
#include "src/main/startup.hpp"

#include <atomic>
#include <future>

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::LogCapture;

struct NavigationCase {
  const char* url;
  const char* scheme;
  bool allowed;
};

TEST(NavigationRuleTest, OnlyTheShellsOwnOriginIsAllowed) {
  const NavigationCase cases[] = {
      {"jxo://localhost/index.html", "jxo", true},
      {"jxo://localhost/", "jxo", true},
      {"jxo://localhost/deep/path?query=1#fragment", "jxo", true},
      {"jxo://user@localhost/index.html", "jxo", false},
      {"jxo://user:secret@localhost/index.html", "jxo", false},
      {"jxo://localhost:80/index.html", "jxo", false},
      {"jxo://localhost.evil/index.html", "jxo", false},
      {"jxo://other/index.html", "jxo", false},
      {"JXO://localhost/index.html", "jxo", false},
      {"http://localhost/index.html", "jxo", false},
      {"https://example.invalid/", "jxo", false},
      {"about:blank", "jxo", false},
      {"data:text/html,<p>x</p>", "jxo", false},
      {"file:///etc/passwd", "jxo", false},
      {"not a url", "jxo", false},
      // The same rule for an http or https origin: only the default port.
      {"http://localhost/", "http", true},
      {"http://localhost:80/", "http", true},
      {"http://localhost:8080/", "http", false},
      {"https://localhost/", "http", false},
      {"https://localhost:443/", "https", true},
      {"https://localhost:80/", "https", false},
  };
  for (const NavigationCase& c : cases)
    EXPECT_EQ(is_allowed_navigation(c.url, c.scheme), c.allowed) << c.url << " under " << c.scheme;
}

TEST(NavigationRuleTest, RefusalsAreLoggedWithSchemeAndHost) {
  LogCapture log;
  EXPECT_TRUE(on_navigation_request("jxo://localhost/index.html", "jxo"));
  EXPECT_FALSE(on_navigation_request("https://example.invalid/x?y", "jxo"));
  EXPECT_FALSE(on_navigation_request("data:text/html,hi", "jxo"));
  EXPECT_FALSE(on_new_window_request("jxo://localhost/index.html"));
  EXPECT_TRUE(log.contains("blocked top-level webview navigation scheme=https host=example.invalid"));
  EXPECT_TRUE(log.contains("blocked top-level webview navigation scheme=data host=<none>"));
  EXPECT_TRUE(log.contains("blocked webview new-window request scheme=jxo host=localhost"));
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST(ConfigHealthWarningTest, OnlyAnUnhealthyConfigurationWarns) {
  ConfigHealth healthy;
  healthy.detail = "a note that does not count";
  EXPECT_EQ(config_health_warning(healthy), std::nullopt);

  ConfigHealth recovered;
  recovered.settings_status = LoadStatus::Recovered;
  recovered.detail = "settings.json \"damaged\"";
  EXPECT_EQ(config_health_warning(recovered),
            "config health not ok: settings=recovered provenance=ok unknown_source=None "
            "detail=Some(\"settings.json \\\"damaged\\\"\")");

  ConfigHealth unknown_source;
  unknown_source.unknown_source = "mirror-x";
  EXPECT_EQ(config_health_warning(unknown_source),
            "config health not ok: settings=ok provenance=ok unknown_source=Some(\"mirror-x\") detail=None");
}

// Nothing runs before the gate releases the latch; a gate that passed
// starts the recoveries on the pool, one that failed skips them with the
// warning, whichever came first, the release or the wait.
TEST(StartupRecoveryTest, WaitsForTheGateAndIsSkippedWhenItFails) {
  IsolatedHome home;
  for (const bool passed : {true, false}) {
    for (const bool released_first : {false, true}) {
      LogCapture log;
      StartupLatch gate;
      boost::asio::thread_pool pool(1);
      std::atomic<int> runs{0};
      if (released_first) gate.release(passed);
      startup_recovery(gate, pool, [&runs] { ++runs; });
      if (!released_first) {
        // Whatever was posted before this mark has run once the mark has.
        std::promise<void> mark;
        boost::asio::post(pool, [&mark] { mark.set_value(); });
        mark.get_future().wait();
        EXPECT_EQ(runs.load(), 0);
        EXPECT_FALSE(log.contains(std::string(kSkippedRecoveryLine)));
        gate.release(passed);
      }
      gate.release(!passed);  // a second release changes nothing
      pool.join();
      EXPECT_EQ(runs.load(), passed ? 1 : 0) << passed << released_first;
      EXPECT_EQ(log.contains(std::string(kSkippedRecoveryLine)), !passed) << passed << released_first;
    }
  }
}

}  // namespace
}  // namespace morva
