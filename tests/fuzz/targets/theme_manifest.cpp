// Theme manifests through the loader, in a folder that holds a stylesheet,
// chrome and a few images and videos for the manifest to name.
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/theme/package/loader.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace fs = std::filesystem;
using namespace morva_theme_engine;

namespace {

// The lambda runs on the first call only, so all inputs share these files and just theme.json is
// rewritten between them.
const fs::path& theme_folder() {
  static const fs::path dir = [] {
    const fs::path root = morva::fuzz::scratch_folder("theme");
    const auto put = [&](const std::string& rel, const std::string& bytes) {
      fs::create_directories((root / rel).parent_path());
      // An ofstream does not create missing folders, hence the call before it; the temporary
      // stream closes at the end of the statement, so the bytes are written out before the next
      // step.
      std::ofstream(root / rel, std::ios::binary) << bytes;
    };
    put("theme.css", "body{}");
    put("chrome.html", "<b></b>");
    put("img/a.png", "png");
    put("img/b.JPG", std::string(100, 'j'));
    put("p.webp", "webp");
    put("v.mp4", "mp4");
    // An empty file and a folder with an image's extension are there for a manifest to name as
    // well.
    put("empty.png", "");
    fs::create_directories(root / "dir.png");
    return root;
  }();
  return dir;
}

// A path the loader hands out lies below the folder.
bool inside(const fs::path& path) {
  // The comparison is purely textual and follows no links. For img/a.png below the folder it gives
  // img/a.png, which passes; the folder itself gives a single dot and img/../a.png keeps its two
  // dots, and the loop refuses both.
  const fs::path rel = path.lexically_relative(theme_folder());
  if (rel.empty() || *rel.begin() == "..") return false;
  for (const auto& part : rel)
    if (part == ".." || part == ".") return false;
  return true;
}

}  // namespace

MORVA_FUZZ_TARGET(theme_manifest) {
  const fs::path dir = theme_folder();
  morva::fuzz::scratch_file("theme/theme.json", data);
  auto loaded = load_theme_dir(dir);
  if (!loaded) {
    FUZZ_CHECK(loaded.error().kind == ThemeEngineError::Kind::Package && !loaded.error().text.empty());
    return;
  }
  const LoadedTheme& theme = *loaded;
  FUZZ_CHECK(theme.config.schema_version == 2 && is_theme_key(theme.config.id));
  FUZZ_CHECK(!theme.config.name.empty() && morva::text::is_valid_utf8(theme.config.name));
  // Cutting to 80 characters changes nothing exactly when the name already fits, so the limit is
  // tested with the engine's own way of counting.
  FUZZ_CHECK(truncate_chars(theme.config.name, 80) == theme.config.name);
  FUZZ_CHECK(truncate_chars(theme.config.description, 240) == theme.config.description);
  for (const auto& [key, color] : theme.config.colors) FUZZ_CHECK(is_theme_key(key) && is_theme_color(color));
  for (const auto& [key, text] : theme.config.strings)
    FUZZ_CHECK(is_theme_key(key) && truncate_chars(text, 200) == text);
  FUZZ_CHECK(theme.motion_assets.size() <= 1);
  for (const auto* map : {&theme.assets, &theme.motion_assets})
    for (const auto& [key, asset] : *map) FUZZ_CHECK(is_theme_key(key) && inside(asset.path));
  FUZZ_CHECK(theme.meta.tags.size() <= 8 && theme.meta.previews.size() <= 4);
  // Previews are kept as the manifest's relative strings, so each is resolved again before its
  // place is checked.
  for (const std::string& preview : theme.meta.previews) {
    const auto path = theme_relative_path(dir, preview, "preview");
    FUZZ_CHECK(path && inside(*path));
  }
  // What is written of it reads back as the same.
  const auto config = morva::json::parse(serialize_theme_config(theme.config));
  FUZZ_CHECK(config && (*config)["id"] == theme.config.id && (*config)["colors"].size() == theme.config.colors.size());
  FUZZ_CHECK(encode_asset_data_urls(theme).has_value() && encode_motion_asset_data_urls(theme).has_value());
  // The move comes last because theme refers into loaded; from here on only the summary is read.
  const ThemeSummary summary = summarize_theme(std::move(*loaded));
  FUZZ_CHECK(summary.preview.has_value() == !summary.meta.previews.empty());
  FUZZ_CHECK(!morva::json::compact(morva::json::to_json(summary.meta)).empty());
}
