// The language proxy under a flood of local clients that never finish a
// request head, 1,100 silent and 1,100 sending a byte a second, in a child
// process whose limit of open files is 1024, with the production limits:
//   proxy_flood: the most descriptors the child held, the PAC answer's time
//     (99th percentile) while all the flood's clients are connected against
//     the same with no other client in the same run, and whether the
//     child's own file opens kept working throughout (goal: fd_peak below
//     the limit, ratio at most 3);
//   proxy_flood_arrival: the PAC answer's time right after each hundred of
//     the flood's clients connected, while the proxy still takes them in
//     (each one past the limit costs it an accept and a reset).
//
//   proxy_flood: clients=2200 fd_peak=N pac_ms_p99=X idle_pac_ms_p99=Y ratio=R file_open_ok=1
//   proxy_flood_arrival: pac_ms_p50=X pac_ms_max=Y idle_pac_ms_p50=Z
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engines/win/proxy/proxy_head.hpp"
#include "tests/engines/win/proxy/flood.hpp"
#include "tests/engines/win/proxy/proxy_child.hpp"
#include "tests/engines/win/proxy/raw_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using morva_win_engine::testing::DescriptorPeak;
using morva_win_engine::testing::Flood;
using morva_win_engine::testing::ProxyChild;
using morva_win_engine::testing::ProxyChildOptions;
using morva_win_engine::testing::RawClient;

constexpr std::string_view kHost = "lang.bench.test";
constexpr size_t kSilent = 1100, kTrickling = 1100;
constexpr rlim_t kChildFiles = 1024;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Connect, ask for the PAC file, read to the close: its time in
// milliseconds, or a negative one when the answer was not the PAC file.
double pac_answer_ms(uint16_t port, const std::string& expected) {
  const auto start = Clock::now();
  RawClient client(port);
  client.send("GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const bool whole = client.read_to_ending().bytes == expected;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return whole ? ms : -1;
}

}  // namespace

int main() {
  // This process holds the flood's ends of the connections.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < kSilent + kTrickling + 200) {
    fmt::print("proxy_flood: failed reason=open_file_limit_{}\n", limit.rlim_cur);
    return 1;
  }
  // The child is forked before this process starts any thread.
  ProxyChild child(ProxyChild::config_on(0, std::string(kHost)),
                   ProxyChildOptions{.open_files = kChildFiles, .quiet = true});
  const uint16_t port = child.port();
  if (port == 0) {
    fmt::print("proxy_flood: failed reason=no_proxy\n");
    return 1;
  }
  const std::string expected = morva_win_engine::pac_reply(kHost, morva_win_engine::kI18nProxyPort);
  DescriptorPeak descriptors(child);
  size_t wrong = 0;
  auto sample = [&](std::vector<double>& into) {
    const double ms = pac_answer_ms(port, expected);
    if (ms < 0)
      ++wrong;
    else
      into.push_back(ms);
  };

  std::vector<double> idle, arriving, flooded;
  for (int i = 0; i < 20; ++i) pac_answer_ms(port, expected);  // warm-up
  for (int i = 0; i < 1000; ++i) sample(idle);
  {
    // One answer after every hundred clients while they connect, then a
    // thousand while all of them are connected (the proxy has cut those past
    // its limit; the others wait for their heads' deadline, 10 s).
    Flood flood(port, kSilent, kTrickling, std::chrono::seconds(1), [&](size_t) { sample(arriving); });
    for (int i = 0; i < 1000; ++i) sample(flooded);
    const auto opens = child.file_opens();
    if (wrong > 0 || flooded.empty() || idle.empty() || arriving.empty()) {
      fmt::print("proxy_flood: failed reason=pac_not_answered count={}\n", wrong);
      return 1;
    }
    const double p99 = percentile(flooded, 0.99), idle_p99 = percentile(idle, 0.99);
    fmt::print(
        "proxy_flood: clients={} fd_peak={} pac_ms_p99={:.2f} idle_pac_ms_p99={:.2f} ratio={:.2f} file_open_ok={}\n",
        flood.size(), descriptors.peak(), p99, idle_p99, p99 / idle_p99, opens.failed == 0 && opens.ok > 0 ? 1 : 0);
    fmt::print("proxy_flood_arrival: pac_ms_p50={:.2f} pac_ms_max={:.2f} idle_pac_ms_p50={:.2f}\n",
               percentile(arriving, 0.5), percentile(arriving, 1.0), percentile(idle, 0.5));
  }
  return 0;
}
