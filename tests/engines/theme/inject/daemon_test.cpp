// The theme daemon's status as the interface reads it, and the daemon
// against a port no app listens on. Its work in the app's windows is tested
// in Chromium (browser/).
#include "engines/theme/inject/daemon.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "engines/theme/inject/payload.hpp"
#include "tests/engines/theme/inject/running_daemon.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"

namespace morva_theme_engine {
namespace {

using namespace std::chrono_literals;
using morva::json::Json;
using morva::testing::LogCapture;
using morva::testing::ScratchDir;
using morva::testing::write_file;
using testing::RunningDaemon;

// The status's JSON forms, in one file the interface's tests read too.
TEST(DaemonStatusJson, IsTheGoldenForm) {
  std::ifstream in(std::string(morva::testing::built::golden_dir) + "/daemon_status.json");
  ASSERT_TRUE(in);
  const auto golden = morva::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(golden) << golden.error();
  const std::string refused = "cdp: target list failed: cdp: connect 127.0.0.1:9345: Connection refused";
  const std::vector<std::pair<std::string, DaemonStatus>> rows = {
      {"initial", DaemonStatus{}},
      {"themed", DaemonStatus{true, 9345, "aurora", "0.1.0:aurora:3f2a9c41d0be", 2, std::nullopt}},
      {"failing", DaemonStatus{true, 9345, std::nullopt, std::nullopt, 0, refused}},
      {"final", DaemonStatus{false, 9345, std::nullopt, std::nullopt, 0, std::nullopt}},
  };
  for (const auto& [name, status] : rows) {
    SCOPED_TRACE(name);
    const Json& form = (*golden)[name];
    EXPECT_EQ(morva::json::compact(morva::json::to_json(status)), morva::json::compact(form));
    const auto read = morva::json::from_json<DaemonStatus>(form);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, status);
  }
}

// A loopback port that was free a moment ago.
uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(ThemeDaemon, WithoutTheAppReportsTheListFailureAndEndsWithItsSenders) {
  ScratchDir scratch;
  LogCapture log;
  morva::testing::AsyncRunner runner;
  const uint16_t port = closed_port();
  DaemonTimings timings;
  timings.cycle = 20ms;
  RunningDaemon daemon(runner, port, timings);
  const std::string refused =
      "cdp: target list failed: cdp: connect 127.0.0.1:" + std::to_string(port) + ": Connection refused";

  EXPECT_EQ(daemon.await([](const DaemonStatus& s) { return s.running; }),
            (DaemonStatus{true, port, std::nullopt, std::nullopt, 0, refused}));

  // A folder that does not build: a Warn line, and no payload.
  write_file(scratch.path() / "broken" / "theme.json", R"({"schemaVersion": 2})");
  daemon.send(scratch.path() / "broken");
  daemon.await([&](const DaemonStatus&) { return log.contains("theme payload build failed: theme package: "); });
  EXPECT_EQ(daemon.await([](const DaemonStatus& s) { return s.running; }),
            (DaemonStatus{true, port, std::nullopt, std::nullopt, 0, refused}));

  // One that builds: the status names the payload held, while the list
  // still fails.
  write_file(scratch.path() / "tide" / "theme.json", R"({"schemaVersion": 2, "id": "tide"})");
  write_file(scratch.path() / "tide" / "theme.css", ":root{}");
  const auto payload = build_payload_from_dir(scratch.path() / "tide");
  ASSERT_TRUE(payload) << payload.error().to_string();
  daemon.send(scratch.path() / "tide");
  EXPECT_EQ(daemon.await([](const DaemonStatus& s) { return s.themeId.has_value(); }),
            (DaemonStatus{true, port, "tide", payload->stamp, 0, refused}));
  EXPECT_TRUE(log.contains("theme payload built id=tide bytes=" + std::to_string(payload->bytes) + " assets=0"));

  // Nobody reads the status any more: the daemon goes on, and still ends
  // when its theme senders go.
  daemon.drop_status();
  daemon.send(std::nullopt);
  daemon.drop_sender();
  daemon.wait_ended();
}

TEST(ThemeDaemon, EndsWithTheFinalStatus) {
  morva::testing::AsyncRunner runner;
  const uint16_t port = closed_port();
  DaemonTimings timings;
  timings.cycle = 20ms;
  RunningDaemon daemon(runner, port, timings);
  daemon.await([](const DaemonStatus& s) { return s.running; });
  daemon.drop_sender();
  EXPECT_EQ(daemon.await([](const DaemonStatus& s) { return !s.running; }),
            (DaemonStatus{false, port, std::nullopt, std::nullopt, 0, std::nullopt}));
  daemon.wait_ended();
}

}  // namespace
}  // namespace morva_theme_engine
