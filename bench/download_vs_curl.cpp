// The package download against plain curl, and the file digest against
// sha256sum, on one 1 GiB file served over HTTPS on loopback:
//   download_vs_curl: ratio=R     download wall time over `curl -o`'s
//   sha256_vs_sha256sum: ratio=R  sha256_file's throughput over sha256sum's
//   sha256_rss_growth: kib=K      peak resident memory added by sha256_file
// The download sides run four times, taking turns to go first, the digest
// sides twice; each side's best time counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "engines/win/fetch/download.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morva_win_engine;
using namespace morva_engine;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileSize = 1ull << 30;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write_package(const fs::path& path) {
  std::mt19937_64 random(7);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(block.data() + i, &v, 8);
  }
  std::ofstream out(path, std::ios::binary);
  for (uint32_t i = 0; i < kFileSize / block.size(); ++i) {
    std::memcpy(block.data(), &i, sizeof i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// A program run to its end; false when it failed.
bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
  Command command{program, std::move(args), kCreateNoWindow, {}, {}, {}};
  const auto result = run_with_watchdog(command, ProcessLimits{std::nullopt, std::chrono::minutes(10)});
  if (!result || result->status != 0) return false;
  if (out) *out = result->std_out;
  return true;
}

// The resident-memory peak in KiB; clear_refs 5 resets it first.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
  morva::log::set_target_min_level("morva_win_engine", morva::log::Level::Error);
  morva::testing::ScratchDir scratch;
  morva::testing::EnvOverride env;
  for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"})
    env.unset(name);
  const fs::path package = scratch / "package.msix";
  write_package(package);

  morva::testing::LoopbackServer server(scratch / "server");
  morva::testing::CurlTestConfig curl_config(server, scratch.path());
  server.route("/pkg", morva::testing::LoopbackResource::from_file(package));
  const std::string url = server.named_https_url("/pkg");

  // Alternating which goes first, so that neither always meets a server
  // that has just finished the other's transfer.
  double curl_best = 1e9, download_best = 1e9;
  const auto plain_curl = [&]() -> bool {
    const fs::path plain = scratch / "plain.msix";
    const auto start = Clock::now();
    if (!run("curl", {"-fsSL", "-o", plain.string(), url})) return false;
    curl_best = std::min(curl_best, seconds_since(start));
    fs::remove(plain);
    return true;
  };
  Downloader downloader;
  const auto engine_download = [&]() -> bool {
    const fs::path dest = scratch / "staging" / "pkg.msix";
    const auto start = Clock::now();
    const auto result = downloader.download(url, dest, kMaxPackageBytes, {}, NetworkProxy::system());
    if (!result) return false;
    download_best = std::min(download_best, seconds_since(start));
    fs::remove(dest);
    return true;
  };
  for (int round = 0; round < 4; ++round) {
    const bool ok = round % 2 ? engine_download() && plain_curl() : plain_curl() && engine_download();
    if (!ok) {
      std::puts("download_vs_curl: failed");
      return 0;
    }
  }
  fmt::print("download_vs_curl: ratio={:.3f} download_s={:.3f} curl_s={:.3f} mib={}\n", download_best / curl_best,
             download_best, curl_best, kFileSize >> 20);

  double sum_best = 1e9, ours_best = 1e9;
  std::string expected, ours;
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    if (!run("sha256sum", {package.string()}, &expected)) {
      std::puts("sha256_vs_sha256sum: failed step=sha256sum");
      return 0;
    }
    sum_best = std::min(sum_best, seconds_since(start));
    start = Clock::now();
    ours = sha256_file(package).value_or("");
    ours_best = std::min(ours_best, seconds_since(start));
  }
  const bool same = expected.starts_with(ours) && !ours.empty();
  fmt::print("sha256_vs_sha256sum: ratio={:.3f} sha256_file_mib_s={:.0f} sha256sum_mib_s={:.0f} same={}\n",
             sum_best / ours_best, (kFileSize >> 20) / ours_best, (kFileSize >> 20) / sum_best, same);

  reset_peak_rss();
  const long before = peak_rss_kib();
  (void)sha256_file(package);
  const long after = peak_rss_kib();
  fmt::print("sha256_rss_growth: kib={}\n", after - before);
  return 0;
}
