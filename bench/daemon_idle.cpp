// An idle daemon keeping three app windows in Chromium themed, against a
// bare loop making the same requests (one "/json/list" and one stamp probe
// a window every 900 ms) over sessions of its own: the process's processor
// time over the same wall time, in percent (goal: ratio at most 2).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench/support/theme_lab.hpp"
#include "engines/theme/cdp/timings.hpp"

namespace {

namespace asio = boost::asio;
using namespace morva_theme_engine;
using namespace std::chrono_literals;

constexpr auto kSpan = 12s;
constexpr int kWindows = 3;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time `work` takes over `kSpan` of wall time, in percent.
template <class F>
double cpu_percent(F&& work) {
  const double before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (cpu_seconds() - before) / wall * 100;
}

}  // namespace

int main() {
  morva::bench::ThemeLab lab;
  morva::bench::write_small_theme(lab.folder("tide"), "tide");
  std::vector<std::string> windows;
  for (int i = 0; i < kWindows; ++i) windows.push_back(lab.open_window());
  lab.start_daemon();
  lab.send(lab.folder("tide"));
  if (!lab.confirmed("tide") || lab.status().connectedTargets != kWindows) {
    std::printf("daemon_idle: failed\n");
    return 1;
  }
  // Themed and settled: from here on every cycle only looks.
  std::this_thread::sleep_for(2s);
  const double daemon = cpu_percent([] { std::this_thread::sleep_for(kSpan); });
  lab.stop_daemon();

  bool ok = true;
  const double bare = cpu_percent([&] {
    ok = lab.runner().run([&]() -> asio::awaitable<bool> {
      std::vector<CdpSession> sessions;
      for (const std::string& id : windows) {
        auto session = co_await cdp_connect(lab.target(id), lab.port());
        if (!session) co_return false;
        sessions.push_back(std::move(*session));
      }
      asio::steady_timer pause(co_await asio::this_coro::executor);
      const auto end = std::chrono::steady_clock::now() + kSpan;
      bool fine = true;
      while (std::chrono::steady_clock::now() < end) {
        fine = fine && (co_await list_page_targets(lab.port(), CdpTimings{})).has_value();
        for (const CdpSession& session : sessions)
          fine = fine && (co_await cdp_evaluate(session, STAMP_PROBE_SCRIPT)).has_value();
        pause.expires_after(900ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
      for (const CdpSession& session : sessions) cdp_close(session);
      co_return fine;
    }());
  });
  if (!ok) {
    std::printf("daemon_idle: failed\n");
    return 1;
  }
  std::printf("%s\n", fmt::format("daemon_idle: windows={} cpu_percent={:.3f} bare_percent={:.3f} ratio={:.2f}",
                                  kWindows, daemon, bare, daemon / bare)
                          .c_str());
  return 0;
}
