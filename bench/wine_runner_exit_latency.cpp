// How long the runner takes to start a child and see it end, on Windows
// under Wine against the POSIX runner: the same Windows child ("exit 0") is
// started and awaited by the Windows runner inside Wine (ms) and by the
// POSIX runner through the Wine loader (native_ms), in one private prefix
// made for the run. A figure to watch, with no goal. It needs the Windows
// cross-build (build/windows, make test-windows or cmake --preset windows)
// and Wine; without them it says so.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engines/common/process.hpp"

namespace {

using namespace morva_engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRuns = 15;

int skipped(const std::string& reason) {
  fmt::print("wine_runner_exit_latency: skipped reason={}\n", reason);
  return 0;
}

std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path build = std::getenv("MORVA_WINDOWS_BUILD") ? std::getenv("MORVA_WINDOWS_BUILD") : MORVA_WINDOWS_BUILD;
  const fs::path child = build / "tests" / "windows" / "win_test_child.exe";
  const fs::path bench = build / "wine_runner_exit_latency.exe";
  const fs::path wine = "/usr/lib/wine/wine64", wineserver = "/usr/lib/wine/wineserver";
  if (!fs::exists(child) || !fs::exists(bench)) return skipped("no-windows-build");
  if (!fs::exists(wine) || !fs::exists(wineserver)) return skipped("no-wine");

  char prefix_template[] = "/tmp/morva-wine-bench.XXXXXX";
  if (!mkdtemp(prefix_template)) return skipped("no-prefix");
  const fs::path prefix = prefix_template;
  const std::vector<std::pair<std::string, std::string>> env = {{"WINEPREFIX", prefix.string()},
                                                                {"WINEDEBUG", "-all"},
                                                                {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                                                {"WINEARCH", "win64"}};
  const auto run = [&](std::string program, std::vector<std::string> args, std::chrono::milliseconds limit) {
    Command command{std::move(program), std::move(args), kCreateNoWindow, env, {"DISPLAY", "WAYLAND_DISPLAY"}, {}};
    return run_with_watchdog(command, ProcessLimits{std::nullopt, limit});
  };
  // The prefix and Wine's services, away from the runner's pipes (a service
  // would hold them open).
  const std::string quiet = " >/dev/null 2>&1 </dev/null";
  const auto made = run(
      "/bin/sh", {"-c", wineserver.string() + " -p" + quiet + "; " + wine.string() + " wineboot --init" + quiet}, 180s);
  std::string line;
  if (made && made->status == 0) {
    std::vector<double> native;
    for (int i = 0; i < kRuns + 1; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto out = run(wine.string(), {windows_path(child), "exit", "0"}, 60s);
      const auto end = std::chrono::steady_clock::now();
      if (!out || out->status != 0) break;
      if (i > 0) native.push_back(std::chrono::duration<double, std::milli>(end - start).count());  // the first warms
    }
    const auto inside = run(wine.string(), {windows_path(bench), windows_path(child), std::to_string(kRuns)}, 300s);
    if (native.size() == kRuns && inside && inside->status == 0 && inside->std_out.starts_with("ms="))
      line = fmt::format("wine_runner_exit_latency: ms={} native_ms={:.2f}\n",
                         inside->std_out.substr(3, inside->std_out.find_first_of("\r\n") - 3), median(native));
  }
  (void)run("/bin/sh", {"-c", wineserver.string() + " -k" + quiet}, 60s);
  std::error_code ec;
  fs::remove_all(prefix, ec);
  if (line.empty()) return skipped("wine-failed");
  fmt::print("{}", line);
  return 0;
}
