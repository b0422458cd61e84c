// The interface's first frame in the desktop program: from the moment the
// manager is spawned to the moment its window is mapped, which happens only
// after the page answered the readiness handshake, with the real interface
// against the same program showing the bare placeholder page
// (frontend/placeholder, which answers the handshake and nothing more;
// bench/support/placeholder_app.cpp). Medians of alternating runs under a
// private Xvfb server.
//
//   bench_ui_first_frame [runs]      (default 5 runs of each)
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "bench/support/window_runs.hpp"

namespace {

using namespace morva::bench;

constexpr const char* kName = "ui_first_frame";

}  // namespace

int main(int argc, char** argv) {
#if defined(MORVA_MANAGER_EXE) && defined(MORVA_PLACEHOLDER_APP)
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<Program> programs{{"interface", MORVA_MANAGER_EXE, {}}, {"bare page", MORVA_PLACEHOLDER_APP, {}}};
  if (!alternate_runs(programs, runs, kName)) return 1;
  const double interface = median(programs[0].ms);
  const double bare = median(programs[1].ms);
  fmt::print("{}: ratio={:.2f} interface_ms={:.0f} bare_page_ms={:.0f}\n", kName, interface / bare, interface, bare);
#else
  (void)argc;
  (void)argv;
  fmt::print("{}: not_built\n", kName);
#endif
  return 0;
}
