// The configuration editor's basic form saved with a click until the page
// shows the configuration view the back end answered, in headless Chromium
// over the test bridge, against the same morva_config_save_basic call made
// by the page directly: both medians and their ratio (goal: ratio at most
// 1.5). The browser side is bench/support/config_save.mjs.
//
//   bench_ui_config_save
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_TEST_BRIDGE)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM,
                                          MORVA_CONFIG_SAVE_SCRIPT, MORVA_TEST_BRIDGE, MORVA_GALLERY_FOLDER);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("ui_config_save: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("ui_config_save: skipped reason=no_test_bridge\n");
  return 0;
#endif
}
