// A theme's largest asset, a 24 MiB intro video, read and encoded as the
// data URL the injected theme gets, against `base64 -w0` of the same file
// in the same run (its output to /dev/null).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench/support/best_time.hpp"
#include "engines/theme/package/loader.hpp"
#include "tests/support/scratch.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace morva_theme_engine;

constexpr int kRuns = 7;
// 25,165,824 bytes, a multiple of 8 and of 3: the fill loop leaves no tail, and the base64 text
// needs no padding.
constexpr size_t kBytes = 24u << 20;

// One run of base64 over the file; false when it could not run or failed.
bool run_base64(const fs::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string path = file.string();
  char* argv[] = {const_cast<char*>("base64"), const_cast<char*>("-w0"), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns an error number, 0 for success. `path`
  // must live until this call because `argv` points into it.
  const int spawned = posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // Waiting reaps the child and makes the measured time cover its whole run, process start
  // included.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  morva::testing::ScratchDir scratch;
  const fs::path dir = scratch / "theme";
  fs::create_directories(dir);
  {
    std::ofstream(dir / "theme.json") << R"({"schemaVersion":2,"id":"bench","motionAssets":{"intro-video":"v.mp4"}})";
    std::ofstream(dir / "theme.css") << "";
    std::string bytes(kBytes, '\0');
    // The fixed seed gives the same video bytes on every run.
    std::mt19937_64 random(24);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // theme is loaded.
    std::ofstream(dir / "v.mp4", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto theme = load_theme_dir(dir);
  if (!theme) {
    std::printf("asset_encode: failed load=%s\n", theme.error().to_string().c_str());
    return 1;
  }

  size_t length = 0;
  bool encoded = true;
  const double ms = morva::bench::best_ms(kRuns, [&] {
    const auto urls = encode_motion_asset_data_urls(*theme);
    // One failed run keeps this false through the later ones, while `length` holds the last
    // successful result.
    encoded = encoded && urls.has_value();
    if (urls) length = urls->at("intro-video").size();
  });
  bool ran = true;
  const double base64_ms = morva::bench::best_ms(kRuns, [&] { ran = ran && run_base64(dir / "v.mp4"); });
  // 24 MiB make 33,554,432 base64 characters, and the data URL adds its own head to them. A
  // shorter text means the asset was not fully encoded, so its time would not count.
  if (!encoded || !ran || length < kBytes / 3 * 4) {
    std::printf("asset_encode: failed encoded=%d base64_ran=%d\n", encoded, ran);
    return 1;
  }
  std::printf("%s\n", fmt::format("asset_encode: mib={} ms={:.1f} base64_ms={:.1f} ratio={:.2f}", kBytes >> 20, ms,
                                  base64_ms, ms / base64_ms)
                          .c_str());
  return 0;
}
