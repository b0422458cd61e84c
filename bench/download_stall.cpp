// How long after the stall limit a stalled download is given up: the server
// stops sending mid-file, and once the partial file has stopped growing the
// download's clock is moved ahead so that its 120 s limit falls a moment
// later. The lag is measured from that limit to the download's return.
//   stall_detect_lag: ms=X max_ms=Y runs=N    (goal: under 100)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "engines/win/fetch/download.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morva_win_engine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The real clock, its monotonic time moved ahead by an offset that another
// thread sets.
class ShiftedClock final : public morva::Clock {
 public:
  Monotonic::time_point now() const override {
    return morva::system_clock().now() + std::chrono::nanoseconds(offset_.load());
  }
  Wall::time_point system_now() const override { return morva::system_clock().system_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { morva::system_clock().sleep_for(duration); }
  void shift(std::chrono::nanoseconds by) { offset_.store(by.count()); }

 private:
  std::atomic<int64_t> offset_{0};
};

uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// One stalled download; the lag in milliseconds, or a negative value.
double one_run(morva::testing::LoopbackServer& server, const fs::path& folder, int run) {
  const fs::path dest = folder / fmt::format("run{}", run) / "pkg.msix";
  const fs::path partial = morva_win_engine::detail::partial_path_for(dest);
  ShiftedClock clock;
  std::atomic<bool> done{false};
  Clock::time_point returned;
  Downloader downloader;
  std::thread download([&] {
    (void)downloader.download(server.named_https_url("/pkg"), dest, kMaxPackageBytes, {}, NetworkProxy::system(),
                              clock);
    returned = Clock::now();
    done = true;
  });

  // The last growth of the partial file, seen every millisecond; the file
  // counts as stopped after 300 ms without growth.
  uint64_t size = 0;
  Clock::time_point last_growth = Clock::now();
  while (!done && (size == 0 || Clock::now() - last_growth < 300ms)) {
    const uint64_t now_size = size_of(partial);
    if (now_size != size) size = now_size, last_growth = Clock::now();
    std::this_thread::sleep_for(1ms);
  }
  if (done) {
    download.join();
    return -1;
  }
  // The limit, 120 s after the last growth on the download's clock, now
  // falls 100 ms from here.
  const auto limit = Clock::now() + 100ms;
  clock.shift(kDownloadStallTimeout - (limit - last_growth));
  download.join();
  return std::chrono::duration<double, std::milli>(returned - limit).count();
}

}  // namespace

int main() {
  morva::log::set_target_min_level("morva_win_engine", morva::log::Level::Error);
  morva::testing::ScratchDir scratch;
  morva::testing::EnvOverride env;
  for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"})
    env.unset(name);
  morva::testing::LoopbackServer server(scratch / "server");
  morva::testing::CurlTestConfig curl_config(server, scratch.path());
  morva::testing::LoopbackResource stalling = morva::testing::LoopbackResource::bytes(std::string(4 << 20, 'm'));
  stalling.stall_after = 1 << 20;
  server.route("/pkg", stalling);

  constexpr int kRuns = 5;
  std::vector<double> lags;
  for (int run = 0; run < kRuns; ++run) {
    const double lag = one_run(server, scratch.path(), run);
    if (lag < 0) {
      std::puts("stall_detect_lag: failed");
      return 0;
    }
    lags.push_back(lag);
    server.release_held();
  }
  const double mean = std::accumulate(lags.begin(), lags.end(), 0.0) / lags.size();
  fmt::print("stall_detect_lag: ms={:.1f} max_ms={:.1f} runs={}\n", mean, *std::max_element(lags.begin(), lags.end()),
             kRuns);
  return 0;
}
