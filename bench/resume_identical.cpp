// A package download that the server cuts off at a random offset, then the
// staging again: whether the resumed package is the original (its digest and
// every proof pass), and the bytes the server sent for both stagings over the
// package's size, summed over the runs (1.0 when the second staging asks
// only for the missing rest):
//   resume_identical: runs=N identical=M refetch_ratio=R    (goal: at most 1.05)
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "bench/support/release_staging.hpp"

namespace {

using morva::testing::LoopbackResource;
using namespace std::chrono_literals;

constexpr int kRuns = 50;
constexpr uint64_t kPadding = 8ull << 20;
constexpr std::string_view kPackagePath = "/feed/latest/win-x64";

// The first byte the last package request asked for; 0 without a range.
uint64_t last_range_start(const morva::testing::LoopbackServer& server) {
  uint64_t start = 0;
  for (const auto& request : server.requests()) {
    if (request.path != kPackagePath) continue;
    const std::string range = request.header("range");
    start = range.starts_with("bytes=") ? std::stoull(range.substr(6)) : 0;
  }
  return start;
}

}  // namespace

int main() {
  morva::log::logger().set_level(spdlog::level::off);
  morva::bench::ReleaseStaging release(kPadding);
  auto& server = release.source.server;
  const uint64_t size = release.package_size();
  std::mt19937_64 random(5);
  std::uniform_int_distribution<uint64_t> offsets(1, size - 1);

  int identical = 0;
  uint64_t served = 0;
  for (int run = 0; run < kRuns; ++run) {
    (void)morva::discard_download_cache();
    const uint64_t cut_at = offsets(random);
    LoopbackResource cut = LoopbackResource::from_file(release.source.package_file());
    cut.stall_after = cut_at;
    server.route(std::string(kPackagePath),
                 std::vector{std::move(cut), LoopbackResource::from_file(release.source.package_file())});

    std::thread first([&] { (void)release.stage(); });
    for (int waited = 0; server.held() == 0 && waited < 60'000; ++waited) std::this_thread::sleep_for(1ms);
    server.release_held();
    first.join();

    const auto staged = release.stage();
    if (staged && staged->sha256 == release.digest) ++identical;
    served += cut_at + (size - last_range_start(server));
  }
  std::printf("resume_identical: runs=%d identical=%d refetch_ratio=%.3f\n", kRuns, identical,
              static_cast<double>(served) / (static_cast<double>(size) * kRuns));
  return 0;
}
