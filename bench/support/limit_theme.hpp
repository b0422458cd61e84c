#pragma once
// A theme at the asset limits, written into a folder for the benchmarks.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "engines/theme/package/loader.hpp"

namespace morva::bench {

// Seventeen images at their own limit and an intro video with the rest of
// the combined budget, random bytes all; `all` gets every asset's bytes.
inline void write_limit_theme(const std::filesystem::path& dir, const std::string& id, std::string* all = nullptr) {
  using namespace morva_theme_engine;
  constexpr int kImages = 17;
  const auto random_bytes = [](size_t size, uint64_t seed) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(seed);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
  };
  std::filesystem::create_directories(dir);
  std::string assets = "{";
  for (int i = 0; i < kImages; ++i) {
    const std::string bytes = random_bytes(kMaxAssetBytes, static_cast<uint64_t>(i));
    const std::string name = fmt::format("art-{:02}", i);
    std::ofstream(dir / (name + ".png"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    assets += fmt::format("{}\"{}\":\"{}.png\"", i ? "," : "", name, name);
    if (all) *all += bytes;
  }
  assets += "}";
  const std::string video = random_bytes(kMaxCombinedAssetBytes - kImages * kMaxAssetBytes, 99);
  std::ofstream(dir / "intro.webm", std::ios::binary).write(video.data(), static_cast<std::streamsize>(video.size()));
  if (all) *all += video;
  std::ofstream(dir / "theme.json") << fmt::format(
      R"({{"schemaVersion":2,"id":"{}","assets":{},"motionAssets":{{"intro-video":"intro.webm"}},"chrome":"chrome.html"}})",
      id, assets);
  std::ofstream(dir / "theme.css") << std::string(64 * 1024, 'a') << "{}";
  std::ofstream(dir / "chrome.html") << "<div data-vyt-layer=\"overlay\"><b data-vyt-text=\"title\"></b></div>";
}

}  // namespace morva::bench
