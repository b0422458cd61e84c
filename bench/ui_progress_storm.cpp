// The progress page under 30 and 200 progress events a second in headless
// Chromium over the test bridge's gallery page, against the page at rest:
// long tasks, the longest, frames per second and their ratio (goal: no task
// over 50 ms, ratio at least 0.9). The browser side is
// bench/support/progress_storm.mjs.
//
//   bench_ui_progress_storm
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM, MORVA_STORM_SCRIPT,
                                          MORVA_TEST_BRIDGE, MORVA_GALLERY_FOLDER);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("ui_progress_storm: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("ui_progress_storm: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
