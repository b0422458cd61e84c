// The runner's own CPU while it watches a quiet child for 10 s, with a
// progress probe that reads a file's size on every pass as the package
// download does. Printed as a percentage of one core.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "engines/common/process.hpp"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  using namespace morva_engine;
  const auto probe = [] {
    std::error_code ec;
    const auto size = std::filesystem::file_size("/proc/self/exe", ec);
    return ec ? uint64_t{0} : static_cast<uint64_t>(size);
  };
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const auto out = run_with_progress_watchdog(Command{"/bin/sleep", {"10"}, kCreateNoWindow, {}, {}, {}},
                                              ProcessLimits{std::chrono::seconds(120), std::chrono::seconds(60)},
                                              nullptr, probe, [](uint64_t) {});
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  if (!out) {
    fmt::print("runner_poll_cpu: failed error={}\n", out.error().to_string());
    return 1;
  }
  fmt::print("runner_poll_cpu: percent={:.3f} cpu_ms={:.1f} wall_s={:.2f}\n", 100.0 * cpu / wall, cpu * 1000, wall);
  return 0;
}
