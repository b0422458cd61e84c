// A settings switch clicked until the dispatcher has answered its save, in
// headless Chromium over the test bridge, against the same set_settings call
// made by the page directly: both medians and their ratio (goal: at most
// 50 ms, ratio at most 1.5). The browser side is bench/support/settings_save.mjs.
//
//   bench_ui_settings_save
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM, MORVA_SAVE_SCRIPT,
                                          MORVA_TEST_BRIDGE, MORVA_GALLERY_FOLDER);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("ui_settings_save: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("ui_settings_save: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
