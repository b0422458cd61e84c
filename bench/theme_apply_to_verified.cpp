// A small theme applied through the daemon to one app window in Chromium,
// from the send to a confirmed status and the stamp read back in the
// window, against a bare Runtime.evaluate round trip of the same script
// through the same front (goal: ratio at most 3).
#include <cstdio>

#include "bench/support/theme_lab.hpp"

int main() {
  morva::bench::ThemeLab lab;
  const std::filesystem::path themes[2] = {lab.folder("tide-a"), lab.folder("tide-b")};
  morva::bench::write_small_theme(themes[0], "tide-a");
  morva::bench::write_small_theme(themes[1], "tide-b");
  const auto figures = morva::bench::measure_apply(lab, themes, 9);
  if (!figures.ok) {
    std::printf("theme_apply_to_verified: failed\n");
    return 1;
  }
  std::printf("%s\n", fmt::format("theme_apply_to_verified: ms={:.1f} bare_eval_ms={:.1f} ratio={:.2f}", figures.ms,
                                  figures.bare_ms, figures.ms / figures.bare_ms)
                          .c_str());
  return 0;
}
