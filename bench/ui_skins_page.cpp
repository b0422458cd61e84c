// The skins view's Store tab in headless Chromium over the test bridge's
// theme stand-ins with a catalog of 200 skins; the browser side is
// bench/support/skins_page.mjs, which says what it measures and its goal.
//
//   bench_ui_skins_page
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM, MORVA_SKINS_SCRIPT,
                                          MORVA_TEST_BRIDGE, MORVA_GALLERY_FOLDER);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("ui_skins_page: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("ui_skins_page: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
