// The skins view's Store tab in headless Chromium over the test bridge's
// theme stand-ins with a catalog of 200 skins, one browser run per figure:
// ui_skins_page (bench/support/skins_page.mjs: a switch to the tab against
// the same switch with an empty catalog) and ui_skins_previews
// (bench/support/skins_previews.mjs: the previews requested against those
// shown). Each script says what it measures and its goal.
//
//   bench_ui_skins
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  int failed = 0;
  for (const char* figure : {"page", "previews"}) {
    // Build-time paths only, each quoted.
    const std::string command = fmt::format("'{}' '{}/skins_{}.mjs' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM,
                                            MORVA_SKINS_SCRIPTS, figure, MORVA_TEST_BRIDGE, MORVA_GALLERY_FOLDER);
    const int status = std::system(command.c_str());
    if (status != 0) fmt::print("ui_skins_{}: failed status={}\n", figure, status);
    failed += status != 0;
  }
  return failed == 0 ? 0 : 1;
#else
  fmt::print("ui_skins_page: skipped reason=no_test_bridge\nui_skins_previews: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
