// The theme list of a store of 200 themes against parsing their 200
// manifests alone, in the same run (each side's best of five):
//   theme_list: themes=200 ms=X manifests_ms=Y ratio=R
// Each theme has a stylesheet, a chrome file, two image assets and a
// preview, as a real one does; the list loads every theme in full.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "bench/support/best_time.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/theme/theme_store.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"

namespace fs = std::filesystem;
using morva::json::Json;

namespace {

// Sets the size of the store and also the count both sides must reach before a figure is printed.
constexpr int kThemes = 200;

// Fills one theme folder with every file its manifest names. The id is formatted here just as main
// formats the folder name, so index 7 gives theme-007 in both; change the two together.
void write_theme(const fs::path& dir, int index) {
  const Json extra = {{"name", fmt::format("Theme {}", index)},
                      {"description", "A theme of the benchmark's store"},
                      {"colors", {{"bg", "#101820"}, {"fg", "#f2f2f2"}, {"accent", "rgb(10, 120, 200)"}}},
                      {"strings", {{"title", "Morva"}, {"subtitle", "themed"}}},
                      {"chrome", "chrome.html"},
                      {"assets", {{"logo", "img/logo.png"}, {"wallpaper", "img/wall.webp"}}},
                      {"previews", {"img/cover.png"}},
                      {"tags", {"dark", "blue"}},
                      {"author", "bench"},
                      {"version", "1.0.0"}};
  morva::testing::write_file(dir / "theme.json",
                             morva::testing::theme_manifest(fmt::format("theme-{:03}", index), extra));
  morva::testing::write_file(dir / "theme.css", std::string(4096, 'c'));
  morva::testing::write_file(dir / "chrome.html", "<div class=\"vyt-chrome\"></div>");
  // Repeated bytes stand in for the images: they give the files a size but cannot be decoded.
  for (const char* image : {"img/logo.png", "img/wall.webp", "img/cover.png"})
    morva::testing::write_file(dir / image, std::string(2048, 'p'));
}

}  // namespace

int main() {
  morva::log::set_target_min_level("morva_app_manager_lib", morva::log::Level::Warn);
  morva::testing::ScratchDir scratch;
  const fs::path store = scratch / "themes";
  for (int i = 0; i < kThemes; ++i) write_theme(store / fmt::format("theme-{:03}", i), i);

  // The settings carry the scratch store's path to the service, so the list reads the folders
  // written above.
  morva::AppSettings settings = morva::AppSettings::make_default();
  settings.morva_theme_store_dir = store.string();
  const morva::ThemeStoreService service;
  // Assigned, not added to, by each run, so it ends as the last run's count.
  size_t listed = 0;
  const double list_ms = morva::bench::best_ms(5, [&] { listed = service.list_themes(settings).entries.size(); });

  size_t parsed = 0;
  const double manifests_ms = morva::bench::best_ms(5, [&] {
    // Without this reset the count would run on across the five runs to 1000 and fail the check
    // below.
    parsed = 0;
    for (const auto& entry : fs::directory_iterator(store)) {
      std::string text = morva::testing::read_file(entry.path() / "theme.json");
      // A manifest counts only if it parses; a repeated key keeps its last value instead of
      // failing.
      if (morva::json::parse_with_repeats(text, [](auto, auto) { return morva::json::OnRepeat::LastWins; })) ++parsed;
    }
  });
  // Both sides must have handled exactly 200 themes, since a ratio over unequal work would mean
  // nothing. Otherwise no figures are printed and the exit code is 1.
  if (listed != static_cast<size_t>(kThemes) || parsed != static_cast<size_t>(kThemes)) {
    std::puts("theme_list: failed");
    return 1;
  }
  fmt::print("theme_list: themes={} ms={:.2f} manifests_ms={:.2f} ratio={:.3f}\n", kThemes, list_ms, manifests_ms,
             list_ms / manifests_ms);
  return 0;
}
