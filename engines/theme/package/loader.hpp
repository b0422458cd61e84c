#pragma once
// Theme folders: the manifest theme.json with the stylesheet, chrome
// mark-up, images, intro video and previews it names, checked in one fixed
// order and held in memory as a LoadedTheme. Nothing here writes, caches
// or logs; every failure is a Package error naming the first broken rule.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "engines/theme/error.hpp"

namespace morva_theme_engine {

namespace fs = std::filesystem;

// Size limits in bytes. An image reaches the managed app's renderer as a
// base64 data URL, which must stay below its 2 MB cap.
inline constexpr uint64_t kMaxAssetBytes = 1'400'000;
inline constexpr uint64_t kMaxMotionAssetBytes = 25'165'824;
inline constexpr uint64_t kMaxCombinedAssetBytes = 25'165'824;
inline constexpr uint64_t kMaxPreviewBytes = 2'097'152;

// Maps are ordered by the bytes of their keys, as every JSON object written
// from them is.
using TextMap = std::map<std::string, std::string>;

struct ThemeConfig {
  uint32_t schema_version = 2;
  std::string id;
  std::string name;
  std::string description;
  TextMap colors;
  TextMap strings;
};

struct ThemeAsset {
  fs::path path;     // the theme folder joined with the checked relative path
  std::string mime;  // "image/png", "image/jpeg", "image/webp", "video/mp4" or "video/webm"

  bool operator==(const ThemeAsset&) const = default;
};

struct ThemeMeta {
  std::optional<std::string> version;
  std::optional<std::string> author;
  std::optional<std::string> morva_verified;
  std::optional<std::string> appearance;  // "dark", "light" or "dual"
  std::vector<std::string> tags;          // at most 8
  std::optional<std::string> license;
  std::vector<std::string> previews;  // at most 4, relative paths as written

  bool operator==(const ThemeMeta&) const = default;

  static constexpr std::string_view record_name = "ThemeMeta";
  static constexpr auto fields = std::tuple{morva::json::nullable_field("version", &ThemeMeta::version),
                                            morva::json::nullable_field("author", &ThemeMeta::author),
                                            morva::json::nullable_field("morvaVerified", &ThemeMeta::morva_verified),
                                            morva::json::nullable_field("appearance", &ThemeMeta::appearance),
                                            morva::json::field("tags", &ThemeMeta::tags),
                                            morva::json::nullable_field("license", &ThemeMeta::license),
                                            morva::json::field("previews", &ThemeMeta::previews)};
};

// A validated theme. It holds no file bytes: asset files are examined when
// it is loaded and read only when their data URLs are made.
struct LoadedTheme {
  fs::path dir;  // as the caller gave it, not canonicalised
  ThemeConfig config;
  ThemeMeta meta;
  std::string css;
  std::optional<std::string> chrome;
  // The manifest's morvaTheme object, copied whole and not validated.
  std::optional<morva::json::Json> native_theme;
  std::map<std::string, ThemeAsset> assets;
  std::map<std::string, ThemeAsset> motion_assets;  // at most "intro-video"
};

// What lists and imports show of a theme.
struct ThemeSummary {
  std::string id;
  std::string name;
  std::string description;
  fs::path dir;
  bool has_native_theme = false;
  TextMap colors;
  std::optional<fs::path> preview;  // the folder joined with the first preview
  ThemeMeta meta;
};

// Loads and checks the theme folder `dir`; the first broken rule is the
// error and nothing of the theme is kept.
Expected<LoadedTheme, ThemeEngineError> load_theme_dir(const fs::path& dir);

// The folder a theme reference names: `ref` itself when it is a folder
// holding theme.json (relative to the current folder when not absolute),
// else the store's folder of that id; "unknown theme: {}" otherwise. The
// theme is not loaded.
Expected<fs::path, ThemeEngineError> resolve_theme_ref(const fs::path& store_dir, std::string_view ref);

// The summaries of every sub-folder of `dir` that loads, sorted by id byte
// by byte (equal ids in listing order). A folder that cannot be listed is
// empty; nothing fails.
std::vector<ThemeSummary> list_theme_dir(const fs::path& dir);

ThemeSummary summarize_theme(LoadedTheme theme);

// Key to "data:{mime};base64,{bytes}" for every asset, in key order. Each
// file is read afresh, at most its kind's limit and one byte: a file that
// grew past the limit since loading fails as one past it at loading does.
Expected<TextMap, ThemeEngineError> encode_asset_data_urls(const LoadedTheme& theme);
Expected<TextMap, ThemeEngineError> encode_motion_asset_data_urls(const LoadedTheme& theme);

// "data:{mime};base64,{bytes}" of one file of at most `max_bytes` bytes,
// reading no more than one byte past that.
struct DataUrlError {
  enum class Kind { Unreadable, TooLarge };
  Kind kind = Kind::Unreadable;
  std::string text;  // the I/O error's text when unreadable
};
Expected<std::string, DataUrlError> file_data_url(const fs::path& path, std::string_view mime, uint64_t max_bytes);

// The configuration as one compact JSON object: "schemaVersion", "id",
// "name", "description", "colors", "strings", the maps in key order.
std::string serialize_theme_config(const ThemeConfig& config);

// ---- the loader's building blocks ----------------------------------------

// `rel` joined to the theme folder when it stays inside it; else "{label}
// must stay inside the theme directory: {rel}". "/" and "\" both separate;
// refused are a root or drive, "." as the first component, a NUL, ":" and
// any component of only dots and spaces ("..", "...", ". "), which Windows
// would read as a parent or a stream; a later "." and empty components are
// dropped. An empty `rel` gives the folder itself.
Expected<fs::path, ThemeEngineError> theme_relative_path(const fs::path& dir, std::string_view rel,
                                                         std::string_view label);

// The MIME type the file name's extension gives (png, jpg, jpeg, webp,
// mp4, webm, any ASCII case), or none.
std::optional<std::string> asset_mime_type(const fs::path& path);

// The trimmed string cut to `limit` characters when `value` is a string
// whose trimmed form is not empty; else `fallback`.
std::string manifest_text(const morva::json::Json* value, std::string_view fallback, size_t limit);

// The first `limit` characters (Unicode scalar values) of `text`.
std::string truncate_chars(std::string_view text, size_t limit);

// ^[a-z0-9][a-z0-9-]{0,63}$: theme ids and the keys of colours, texts,
// assets and tags.
bool is_theme_key(std::string_view key);

// A valid colour: "#" and 3 to 8 hex digits, or rgb(...) / rgba(...) of
// digits, spaces, "%", "," and ".".
bool is_theme_color(std::string_view trimmed);

ThemeMeta read_theme_meta(const morva::json::Json& manifest, const fs::path& dir);

// The element as written when it names an image of 1 to 2,097,152 bytes
// inside the folder; else none.
std::optional<std::string> accept_preview(const fs::path& dir, const morva::json::Json& value);

}  // namespace morva_theme_engine
