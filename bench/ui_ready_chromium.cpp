// Navigation start to the back end receiving `frontend_ready`, in headless
// Chromium over the test bridge: the interface against the bare placeholder
// page that answers the handshake and nothing more (goal: at most 400 ms).
// The browser side is bench/support/ui_ready.mjs.
//
//   bench_ui_ready_chromium
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM, MORVA_READY_SCRIPT,
                                          MORVA_TEST_BRIDGE, MORVA_PLACEHOLDER_FOLDER);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("ui_ready_chromium: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("ui_ready_chromium: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
