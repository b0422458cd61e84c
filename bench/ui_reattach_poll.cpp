// The reattachment's snapshot polling in headless Chromium over the test
// bridge's gallery page: the mean time between two reads (goal 800 ± 50 ms).
// The browser side is bench/support/reattach_poll.mjs.
//
//   bench_ui_reattach_poll
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM, MORVA_REATTACH_SCRIPT,
                                          MORVA_TEST_BRIDGE, MORVA_GALLERY_FOLDER);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("ui_reattach_poll: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("ui_reattach_poll: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
