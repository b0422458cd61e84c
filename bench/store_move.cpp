// The theme store moved across two file systems (the scratch folder's disk
// to the tmpfs of /dev/shm, where every rename fails and each theme is
// copied and removed): 200 themes of a manifest, a stylesheet and six
// assets, against cp -r and rm -r of the same folders (goal: ratio at most
// 1.3).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench/support/best_time.hpp"
#include "src/app/theme/theme_store.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;

void write_store(const fs::path& store, int themes) {
  const std::string asset(24'000, 'x');
  for (int i = 0; i < themes; ++i) {
    const fs::path dir = store / fmt::format("theme-{:03}", i);
    fs::create_directories(dir / "assets");
    std::ofstream(dir / "theme.json") << fmt::format(R"({{"schemaVersion":2,"id":"theme-{:03}"}})", i);
    std::ofstream(dir / "theme.css") << ":root { --vyt-accent: #3a7; }\n";
    for (int a = 0; a < 6; ++a) std::ofstream(dir / "assets" / fmt::format("a{}.png", a)) << asset;
  }
}

}  // namespace

int main() {
  constexpr int kThemes = 200;
  morva::testing::ScratchDir scratch;
  const fs::path from = scratch.path() / "themes";
  const fs::path to = fs::path("/dev/shm") / fmt::format("morva-bench-store-{}", getpid());
  morva::ThemeStoreService service(morva::ThemeFolders{[] { return std::optional<fs::path>(); }});
  bool ok = true;
  double move_ms = 1e18, copy_ms = 1e18;
  // In turns, so that a busy spell of the machine weighs on both.
  for (int run = 0; run < 5; ++run) {
    fs::remove_all(to);
    write_store(from, kThemes);
    move_ms = std::min(move_ms, morva::bench::best_ms(1, [&] {
                         const auto moved = service.migrate_skin_store(from, to);
                         ok = ok && moved && moved->moved.size() == kThemes;
                       }));
    fs::remove_all(to);
    fs::remove_all(from);
    write_store(from, kThemes);
    fs::create_directories(to);
    const std::string command =
        fmt::format("cp -r '{}'/. '{}' && rm -r '{}'", from.string(), to.string(), from.string());
    copy_ms = std::min(copy_ms, morva::bench::best_ms(1, [&] { ok = ok && std::system(command.c_str()) == 0; }));
    fs::remove_all(to);
  }
  if (!ok) {
    std::printf("store_move: failed\n");
    return 1;
  }
  std::printf("%s\n", fmt::format("store_move: themes={} ms={:.1f} copy_ms={:.1f} ratio={:.2f}", kThemes, move_ms,
                                  copy_ms, move_ms / copy_ms)
                          .c_str());
  return 0;
}
