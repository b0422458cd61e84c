// Frames of the hero entrance with a split headline, in headless Chromium
// over the test bridge, against the same page at rest: the longest frame of
// each, the long tasks while it plays, and their ratio (goal: no task over
// 50 ms, ratio at most 1.5). The browser side is bench/support/hero_entrance.mjs.
//
//   bench_ui_hero_entrance
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM, MORVA_HERO_SCRIPT,
                                          MORVA_TEST_BRIDGE, MORVA_GALLERY_FOLDER);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("ui_hero_entrance: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("ui_hero_entrance: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
