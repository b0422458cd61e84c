// DevTools sessions opened and let go again and again against a real
// Chromium page, as the daemon does when windows come and go:
//   cdp_reconnect_soak: after 500 rounds of connect (with its two enables),
//     one evaluation, close and drop, the sessions and waiting commands
//     left in the process and the growth of its resident memory over the
//     rounds (after a warm-up), in KiB.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engines/theme/cdp/session.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace asio = boost::asio;
using morva_theme_engine::CdpSession;
using morva_theme_engine::TargetInfo;

constexpr int kWarmUp = 30;
constexpr int kRounds = 500;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// One round: open, evaluate, close, drop; false when a step failed.
asio::awaitable<bool> round_trip(const TargetInfo& target, uint16_t port) {
  auto session = co_await morva_theme_engine::cdp_connect(target, port);
  if (!session) co_return false;
  const auto value = co_await morva_theme_engine::cdp_evaluate(*session, "1 + 1");
  morva_theme_engine::cdp_close(*session);
  co_return value.has_value();
}

}  // namespace

int main() {
  morva::testing::ScratchDir scratch;
  morva::testing::LoopbackServer server(scratch.path() / "site");
  morva::testing::LoopbackResource page = morva::testing::LoopbackResource::bytes("<!doctype html><title>soak</title>");
  page.headers.emplace_back("Content-Type", "text/html");
  server.route("/soak.html", page);
  morva::testing::Chromium chromium(scratch.path() / "chromium");
  const std::string id = chromium.open_window(server.http_url("/soak.html"));
  const TargetInfo target{id, "soak", "app://-/soak.html", "page",
                          fmt::format("ws://127.0.0.1:{}/devtools/page/{}", chromium.port(), id)};
  morva::testing::AsyncRunner runner;
  int failures = 0;
  const auto rounds = [&](int count) {
    for (int i = 0; i < count; ++i)
      if (!runner.run(round_trip(target, chromium.port()))) ++failures;
    // The sessions' tasks end after their close is answered.
    morva::testing::eventually([] { return morva_theme_engine::cdp_counts().sessions == 0; }, std::chrono::seconds(30));
  };
  rounds(kWarmUp);
  const long before = rss_kib();
  rounds(kRounds);
  const long after = rss_kib();
  const auto counts = morva_theme_engine::cdp_counts();
  fmt::print("cdp_reconnect_soak: reconnects={} pending={} sessions={} rss_growth_kib={} failures={}\n", kRounds,
             counts.pending, counts.sessions, after - before, failures);
  return 0;
}
