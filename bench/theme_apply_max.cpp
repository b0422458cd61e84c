// A theme at the asset limits (24 MiB of images and an intro video)
// applied through the daemon to one app window in Chromium, from the send
// to a confirmed status and the stamp read back, against a bare
// Runtime.evaluate of the same script through the same front (goal: ratio
// at most 1.5).
#include <cstdio>

#include "bench/support/theme_lab.hpp"

int main() {
  morva::bench::ThemeLab lab;
  const std::filesystem::path themes[2] = {lab.folder("limits-a"), lab.folder("limits-b")};
  std::string all;
  morva::bench::write_limit_theme(themes[0], "limits-a", &all);
  morva::bench::write_limit_theme(themes[1], "limits-b");
  const auto figures = morva::bench::measure_apply(lab, themes, 3);
  if (!figures.ok) {
    std::printf("theme_apply_max: failed\n");
    return 1;
  }
  std::printf("%s\n", fmt::format("theme_apply_max: mib={} ms={:.1f} bare_eval_ms={:.1f} ratio={:.2f}",
                                  all.size() >> 20, figures.ms, figures.bare_ms, figures.ms / figures.bare_ms)
                          .c_str());
  return 0;
}
