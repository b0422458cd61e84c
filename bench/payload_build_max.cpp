// The theme payload of a theme at the asset limits (24 MiB of images and an
// intro video together), built from its folder, against base64 of the same
// bytes, held in memory, in the same run (goal: ratio at most 4).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "bench/support/best_time.hpp"
#include "engines/theme/inject/payload.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morva_theme_engine;

constexpr int kRuns = 5;
constexpr int kImages = 17;

std::string random_bytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

}  // namespace

int main() {
  morva::testing::ScratchDir scratch;
  const fs::path dir = scratch / "theme";
  fs::create_directories(dir);
  // Seventeen images at their own limit and the video with the rest of the
  // combined budget.
  std::string all;
  std::string assets = "{";
  for (int i = 0; i < kImages; ++i) {
    const std::string bytes = random_bytes(kMaxAssetBytes, static_cast<uint64_t>(i));
    const std::string name = fmt::format("art-{:02}", i);
    std::ofstream(dir / (name + ".png"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    assets += fmt::format("{}\"{}\":\"{}.png\"", i ? "," : "", name, name);
    all += bytes;
  }
  assets += "}";
  const std::string video = random_bytes(kMaxCombinedAssetBytes - kImages * kMaxAssetBytes, 99);
  std::ofstream(dir / "intro.webm", std::ios::binary).write(video.data(), static_cast<std::streamsize>(video.size()));
  all += video;
  std::ofstream(dir / "theme.json") << fmt::format(
      R"({{"schemaVersion":2,"id":"limits","assets":{},"motionAssets":{{"intro-video":"intro.webm"}},"chrome":"chrome.html"}})",
      assets);
  std::ofstream(dir / "theme.css") << std::string(64 * 1024, 'a') << "{}";
  std::ofstream(dir / "chrome.html") << "<div data-vyt-layer=\"overlay\"><b data-vyt-text=\"title\"></b></div>";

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
