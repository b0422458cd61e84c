// Start-up time of the manager's window against a bare WebKitGTK window that
// shows the bare placeholder page (bench/support/bare_webkit_window.cpp): from
// the moment the program is spawned to the moment its window titled
// "Morva App Manager" is mapped on a private Xvfb server. The two programs
// run alternately, each run in a fresh isolated home and runtime folder with
// the same environment, after one warm-up run each; the figures are medians.
//
//   bench_startup_vs_bare_webkit [runs]      (default 5 runs of each)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "bench/support/window_runs.hpp"

namespace {

using namespace morva::bench;

constexpr const char* kName = "startup_vs_bare_webkit";

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<Program> programs;
#ifdef MORVA_MANAGER_EXE
  programs.push_back({"manager", MORVA_MANAGER_EXE, {}});
#endif
  programs.push_back({"bare", MORVA_BARE_WEBKIT_WINDOW, {}});
  if (!alternate_runs(programs, runs, kName)) return 1;

  const double bare = median(programs.back().ms);
  if (programs.size() == 1) {
    fmt::print("{}: bare_ms={:.0f} manager=not_built\n", kName, bare);
    return 0;
  }
  const double manager = median(programs.front().ms);
  fmt::print("{}: ratio={:.2f} manager_ms={:.0f} bare_ms={:.0f}\n", kName, manager / bare, manager, bare);
  return 0;
}
