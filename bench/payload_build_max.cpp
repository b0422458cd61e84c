// The theme payload of a theme at the asset limits (24 MiB of images and an
// intro video together), built from its folder, against base64 of the same
// bytes, held in memory, in the same run (goal: ratio at most 4).
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "bench/support/best_time.hpp"
#include "bench/support/limit_theme.hpp"
#include "engines/theme/inject/payload.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morva_theme_engine;

constexpr int kRuns = 5;

}  // namespace

int main() {
  morva::testing::ScratchDir scratch;
  const fs::path dir = scratch / "theme";
  std::string all;
  morva::bench::write_limit_theme(dir, "limits", &all);

  size_t bytes = 0;
  bool built = true;
  const double ms = morva::bench::best_ms(kRuns, [&] {
    auto payload = build_payload_from_dir(dir);
    built = built && payload.has_value();
    if (payload) bytes = payload->bytes;
  });
  size_t encoded = 0;
  const double base64_ms = morva::bench::best_ms(kRuns, [&] { encoded = morva::text::base64_encode(all).size(); });
  if (!built || bytes < encoded) {
    std::printf("payload_build_max: failed built=%d\n", built);
    return 1;
  }
  std::printf("%s\n", fmt::format("payload_build_max: mib={} ms={:.1f} base64_ms={:.1f} ratio={:.2f}", all.size() >> 20,
                                  ms, base64_ms, ms / base64_ms)
                          .c_str());
  return 0;
}
