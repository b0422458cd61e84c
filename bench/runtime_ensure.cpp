// One apply pass of the theme runtime on an idle 3,000-element window in
// headless Chromium, against one pass of the runtime's selector table over
// the same page (goal: ratio at most 3). The browser side is
// bench/support/runtime_ensure.mjs.
//
//   bench_runtime_ensure
#include <fmt/format.h>

#include <cstdlib>
#include <string>

int main() {
#if defined(MORVA_NODE_PROGRAM) && defined(MORVA_PAYLOAD_TOOL)
  // Build-time paths only, each quoted.
  const std::string command = fmt::format("'{}' '{}' '{}' '{}' 2>/dev/null", MORVA_NODE_PROGRAM, MORVA_ENSURE_SCRIPT,
                                          MORVA_PAYLOAD_TOOL, MORVA_THEME_SITE);
  const int status = std::system(command.c_str());
  if (status != 0) fmt::print("runtime_ensure: failed status={}\n", status);
  return status == 0 ? 0 : 1;
#else
  fmt::print("runtime_ensure: skipped reason=no_payload_tool\n");
  return 0;
#endif
}
