// A fresh staging of a 256 MiB package (plan, download, digest, signature
// and identity checks) against the bare download of the same package plus
// one sha256_file, over HTTPS on loopback in the same run. The two sides take
// turns to go first; each side's best of three counts:
//   stage_vs_download: ratio=R    (goal: at most 1.05)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/log.hpp"
#include "bench/support/release_staging.hpp"
#include "engines/win/fetch/download.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr uint64_t kPadding = 256ull << 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  morva::log::logger().set_level(spdlog::level::off);
  morva::bench::ReleaseStaging release(kPadding);
  const std::string url = release.source.package_url();
  const fs::path bare = release.source.home.root() / "bare" / "package.msix";

  auto stage = [&] {
    (void)morva::discard_download_cache();
    const auto start = Clock::now();
    const auto staged = release.stage();
    if (!staged) std::fprintf(stderr, "staging failed: %s\n", staged.error().message.c_str());
    return staged ? ms_since(start) : -1.0;
  };
  morva_win_engine::Downloader downloader;
  auto download = [&] {
    std::error_code ec;
    fs::remove(bare, ec);
    const auto start = Clock::now();
    const auto fetched = downloader.download(url, bare, morva_win_engine::kMaxPackageBytes, {},
                                             morva_win_engine::NetworkProxy::system());
    const auto digest = fetched ? morva_win_engine::sha256_file(bare) : std::unexpected(fetched.error());
    if (!digest) std::fprintf(stderr, "download failed: %s\n", digest.error().to_string().c_str());
    return digest && *digest == release.digest ? ms_since(start) : -1.0;
  };

  double staged_best = 1e18, bare_best = 1e18;
  for (int round = 0; round < kRounds; ++round) {
    const bool stage_first = round % 2 == 0;
    const double a = stage_first ? stage() : download();
    const double b = stage_first ? download() : stage();
    const double staged_ms = stage_first ? a : b, bare_ms = stage_first ? b : a;
    if (staged_ms < 0 || bare_ms < 0) {
      std::printf("stage_vs_download: failed\n");
      return 0;
    }
    staged_best = std::min(staged_best, staged_ms);
    bare_best = std::min(bare_best, bare_ms);
  }
  std::printf("stage_vs_download: ratio=%.3f\n", staged_best / bare_best);
  return 0;
}
