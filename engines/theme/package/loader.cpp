/*
 * Reads a theme folder into a LoadedTheme and derives from it the summaries, data URLs and config
 * text that callers need. load_theme_dir reads the manifest first and then follows its paths, each
 * of which goes through join_inside. A fault in the id, a map key, the css, the chrome or an asset
 * ends the load, while bad colour values, tags and previews are dropped. Assets are kept only as a
 * path and a type; the encoders read their content later and test its size again. Listing and
 * resolving treat a folder as a theme on the strength of its theme.json.
 */
#include "engines/theme/package/loader.hpp"

#include <algorithm>
#include <numeric>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"

namespace morva_theme_engine {

namespace json = morva::json;
namespace text = morva::text;
using json::Json;

namespace {

// Only shown in the error message; the test itself is written out in is_theme_key, and the two
// must agree.
constexpr std::string_view kIdPattern = "^[a-z0-9][a-z0-9-]{0,63}$";
constexpr size_t kMaxTags = 8;
constexpr size_t kMaxPreviews = 4;

ThemeEngineError package(std::string message) { return ThemeEngineError::package(std::move(message)); }

// The members of an object in the byte order of their keys.
std::vector<std::pair<std::string_view, const Json*>> sorted_members(const Json& object) {
  std::vector<std::pair<std::string_view, const Json*>> members;
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  // Keys are unique: a repeated one keeps its last value.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

// A file's whole text, which must be UTF-8.
morva::Expected<std::string, std::string> read_utf8(const fs::path& path) {
  auto bytes = morva::platform::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().text);
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// A path's kind and size, links followed, in one question to the system;
// the system's error text when it cannot be examined.
morva::Expected<morva::platform::FileFacts, std::string> examine(const fs::path& path) {
  return morva::platform::file_facts(path);
}

// Whether a component names something Windows reads as a parent or as
// nothing at all: "..", "...", " ", ". ".
bool only_dots_and_spaces(std::string_view component) {
  return std::all_of(component.begin(), component.end(), [](char c) { return c == '.' || c == ' '; });
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Like manifest_text, but a missing, blank or non-text value gives none instead of a fallback.
std::optional<std::string> meta_text(const Json* value, size_t limit) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return truncate_chars(trimmed, limit);
}

// `rel` joined to the theme folder when it stays inside it (the rules of
// theme_relative_path); none when it would leave it. The kept components are
// joined with the system's separator and added to the folder at once, as
// adding them one by one would.
std::optional<fs::path> join_inside(const fs::path& dir, std::string_view rel) {
  // A leading separator is refused here, so `kept` never begins with one. Otherwise the join at
  // the end would replace the theme folder instead of extending it.
  if (!rel.empty() && is_separator(rel[0])) return std::nullopt;
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string kept;
  // Tells a "." at the start from one further on: "./theme.css" is refused, while "img/./bg.png"
  // becomes "img/bg.png".
  bool first = true;
  // Running up to and including rel.size() lets an empty last component through, as in "img/",
  // which is skipped like any doubled separator. Empty text also passes and yields the theme
  // folder itself.
  for (size_t pos = 0; pos <= rel.size();) {
    size_t end = pos;
    while (end < rel.size() && !is_separator(rel[end])) ++end;
    const std::string_view component = rel.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) {
      first = false;
      continue;
    }
    // Has to come before the test for dots and spaces below, which would refuse a "." in any
    // position.
    if (component == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    // A drive ("C:"), a stream ("a:b") and names Windows reads as a parent.
    if (component.find(':') != std::string_view::npos || only_dots_and_spaces(component)) return std::nullopt;
    // Both kinds of separator in the manifest end up as the system's own.
    if (!kept.empty()) kept += static_cast<char>(fs::path::preferred_separator);
    kept += component;
  }
  fs::path joined = dir;
  // Joining empty text would add a trailing separator to the folder, so that case is left out.
  if (!kept.empty()) joined /= kept;
  return joined;
}

ThemeEngineError outside_message(std::string_view label, std::string_view rel) {
  return package(fmt::format("{} must stay inside the theme directory: {}", label, rel));
}

// Gives null for anything that is not an object, so a manifest that is an array or a number is
// refused for its missing schemaVersion.
const Json* member(const Json& object, std::string_view key) {
  return object.is_object() ? json::find(object, key) : nullptr;
}

// The colours: a bad key ends the load, a bad value is dropped.
Expected<TextMap, ThemeEngineError> read_colors(const Json* value) {
  TextMap colors;
  if (!value || !value->is_object()) return colors;
  for (const auto& [key, entry] : sorted_members(*value)) {
    if (!is_theme_key(key)) return std::unexpected(package(fmt::format("invalid color key: {}", key)));
    if (!entry->is_string()) continue;
    const std::string_view trimmed = text::trim(entry->get_ref<const std::string&>());
    // The trimmed text is what gets stored: " #fff " is kept as "#fff", and "red" is dropped.
    if (is_theme_color(trimmed)) colors.emplace(key, trimmed);
  }
  return colors;
}

Expected<TextMap, ThemeEngineError> read_strings(const Json* value) {
  TextMap strings;
  if (!value || !value->is_object()) return strings;
  for (const auto& [key, entry] : sorted_members(*value)) {
    if (!is_theme_key(key)) return std::unexpected(package(fmt::format("invalid string key: {}", key)));
    // A value that is not text keeps its key and is stored as empty text, unlike a bad colour,
    // which loses its entry.
    strings.emplace(key, manifest_text(entry, "", 200));
  }
  return strings;
}

// How the two asset maps differ in their rules and messages.
struct AssetKind {
  std::string_view label;       // "asset", "motion asset"
  std::string_view mime_class;  // "image/", "video/"
  uint64_t max_bytes;
  std::string_view size_note;  // why the limit, after the size message
};
constexpr AssetKind kImage{"asset", "image/", kMaxAssetBytes,
                           " (base64 of anything larger exceeds Chromium's 2 MB data-URL cap)"};
constexpr AssetKind kMotion{"motion asset", "video/", kMaxMotionAssetBytes, ""};

std::string too_large_message(const AssetKind& kind, std::string_view key) {
  return fmt::format("{} {} must be a non-empty file up to {} bytes{}", kind.label, key, kind.max_bytes,
                     kind.size_note);
}

// One asset entry after its key checks: path, type, size and the budget.
Expected<ThemeAsset, ThemeEngineError> check_asset(const fs::path& dir, const AssetKind& kind, std::string_view key,
                                                   const Json& value, uint64_t& total) {
  if (!value.is_string()) return std::unexpected(package(fmt::format("{} {} path must be a string", kind.label, key)));
  const std::string& rel = value.get_ref<const std::string&>();
  auto path = join_inside(dir, rel);
  if (!path) return std::unexpected(outside_message(fmt::format("{} {}", kind.label, key), rel));
  // The type comes from the file name alone; the content is not looked at. An mp4 listed among the
  // images fails on the class prefix.
  auto mime = asset_mime_type(*path);
  if (!mime || !text::starts_with(*mime, kind.mime_class))
    return std::unexpected(package(fmt::format("unsupported {} format for {}: {}", kind.label, key, rel)));
  auto facts = examine(*path);
  if (!facts) return std::unexpected(package(fmt::format("{} {} unreadable: {}", kind.label, key, facts.error())));
  // Folders and other things that are not regular files get the same message as an empty or
  // oversized file.
  if (!facts->regular || facts->size < 1 || facts->size > kind.max_bytes)
    return std::unexpected(package(too_large_message(kind, key)));
  total += facts->size;
  if (total > kMaxCombinedAssetBytes) return std::unexpected(package("combined theme assets exceed the size budget"));
  return ThemeAsset{std::move(*path), std::move(*mime)};
}

Expected<TextMap, ThemeEngineError> encode_map(const std::map<std::string, ThemeAsset>& assets, const AssetKind& kind) {
  TextMap urls;
  for (const auto& [key, asset] : assets) {
    // The file may have changed since the theme was loaded, so the limit is applied again to what
    // is read now, with the same message as at load time.
    auto url = file_data_url(asset.path, asset.mime, kind.max_bytes);
    if (!url) {
      if (url.error().kind == DataUrlError::Kind::TooLarge)
        return std::unexpected(package(too_large_message(kind, key)));
      return std::unexpected(package(fmt::format("{} {} unreadable: {}", kind.label, key, url.error().text)));
    }
    urls.emplace(key, std::move(*url));
  }
  return urls;
}

}  // namespace

// Counts characters, not bytes, and never cuts inside one: "主题包" with a limit of 2 keeps the first
// two characters, which are six bytes.
std::string truncate_chars(std::string_view value, size_t limit) {
  size_t pos = 0;
  for (size_t count = 0; count < limit && pos < value.size(); ++count) (void)text::decode_utf8(value, pos);
  return std::string(value.substr(0, pos));
}

std::string manifest_text(const Json* value, std::string_view fallback, size_t limit) {
  if (value && value->is_string()) {
    // Trimmed before it is cut, so white space in front does not use up the limit. Text that is
    // only white space counts as missing and gives the fallback.
    const std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return truncate_chars(trimmed, limit);
  }
  return std::string(fallback);
}

// The shared rule for theme ids, map keys and tags: 1 to 64 characters, the first a lower-case
// letter or digit, the rest also hyphens. "intro-video" passes; "-intro" and "Intro" do not.
bool is_theme_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(key[0])) return false;
  return std::all_of(key.begin() + 1, key.end(), [&](char c) { return lower_or_digit(c) || c == '-'; });
}

bool is_theme_color(std::string_view value) {
  // A total length of 4 to 9 means "#" followed by three to eight hex digits.
  if (value.size() >= 4 && value.size() <= 9 && value[0] == '#')
    if (std::all_of(value.begin() + 1, value.end(), [](char c) { return text::is_ascii_hex(c); })) return true;
  // Lower case is used only to compare the prefix, so "RGBA(0, 0, 0, 50%)" passes and the caller
  // keeps its spelling.
  const std::string lower = text::ascii_lower(value);
  if (!text::starts_with(lower, "rgb(") && !text::starts_with(lower, "rgba(")) return false;
  if (!text::ends_with(value, ")")) return false;
  const size_t open = value.find('(');
  const size_t close = value.size() - 1;
  if (close < open) return false;
  // Everything between the first "(" and the final ")" must come from a short list of characters.
  // "rgb(1);x)" fails because ")", ";" and "x" are not in it; how many numbers there are is not
  // tested.
  const std::string_view inside = value.substr(open + 1, close - open - 1);
  return std::all_of(inside.begin(), inside.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '%' || c == ',' || c == '.'; });
}

Expected<fs::path, ThemeEngineError> theme_relative_path(const fs::path& dir, std::string_view rel,
                                                         std::string_view label) {
  auto joined = join_inside(dir, rel);
  if (!joined) return std::unexpected(outside_message(label, rel));
  return std::move(*joined);
}

std::optional<std::string> asset_mime_type(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A name such as ".png" is a hidden file without an extension, so it has no type. Only the part
  // after the last dot counts, so "bg.old.PNG" is image/png.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return std::nullopt;
  const std::string lower = text::ascii_lower(extension);
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "webp") return "image/webp";
  if (lower == "mp4") return "video/mp4";
  if (lower == "webm") return "video/webm";
  return std::nullopt;
}

// Applies much the same tests as check_asset, but a failure only leaves the preview out. It
// returns the path as the manifest wrote it, so whoever uses it must join it to the folder again.
std::optional<std::string> accept_preview(const fs::path& dir, const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& rel = value.get_ref<const std::string&>();
  auto path = theme_relative_path(dir, rel, "preview");
  if (!path) return std::nullopt;
  const auto mime = asset_mime_type(*path);
  if (!mime || !text::starts_with(*mime, "image/")) return std::nullopt;
  const auto facts = examine(*path);
  if (!facts || !facts->regular || facts->size < 1 || facts->size > kMaxPreviewBytes) return std::nullopt;
  return rel;
}

// Cannot fail: a value that does not fit leaves its member as it was, and the theme still loads.
ThemeMeta read_theme_meta(const Json& manifest, const fs::path& dir) {
  ThemeMeta meta;
  // The author may be plain text or an object with a `name`.
  if (const Json* author = member(manifest, "author")) {
    if (author->is_string()) {
      meta.author = meta_text(author, 80);
    } else if (const Json* name = member(*author, "name"); name && name->is_string()) {
      meta.author = truncate_chars(text::trim(name->get_ref<const std::string&>()), 80);
    }
  }
  if (const Json* appearance = member(manifest, "appearance"); appearance && appearance->is_string()) {
    const std::string value = truncate_chars(text::trim(appearance->get_ref<const std::string&>()), 8);
    if (value == "dark" || value == "dual" || value == "light") meta.appearance = value;
  }
  if (const Json* tags = member(manifest, "tags"); tags && tags->is_array()) {
    for (const Json& tag : *tags) {
      // The cap counts accepted tags, so refused ones take up no room. Tags are not trimmed, and
      // one with a space in front is dropped.
      if (meta.tags.size() == kMaxTags) break;
      if (tag.is_string() && is_theme_key(tag.get_ref<const std::string&>()))
        meta.tags.push_back(tag.get<std::string>());
    }
  }
  if (const Json* previews = member(manifest, "previews"); previews && previews->is_array()) {
    for (const Json& preview : *previews) {
      // The test comes before accept_preview, so once four are accepted no further file is
      // examined.
      if (meta.previews.size() == kMaxPreviews) break;
      if (auto accepted = accept_preview(dir, preview)) meta.previews.push_back(std::move(*accepted));
    }
  }
  meta.version = meta_text(member(manifest, "version"), 32);
  meta.morva_verified = meta_text(member(manifest, "morvaVerified"), 32);
  meta.license = meta_text(member(manifest, "license"), 80);
  return meta;
}

Expected<LoadedTheme, ThemeEngineError> load_theme_dir(const fs::path& dir) {
  LoadedTheme theme;
  theme.dir = dir;

  auto manifest_text_bytes = read_utf8(dir / "theme.json");
  if (!manifest_text_bytes)
    return std::unexpected(package(fmt::format("theme.json unreadable: {}", manifest_text_bytes.error())));
  // A repeated key counts with its last value, as a lenient reader takes it.
  auto parsed = json::parse_with_repeats(*manifest_text_bytes, [](auto, auto) { return json::OnRepeat::LastWins; });
  if (!parsed) return std::unexpected(package(fmt::format("theme.json invalid JSON: {}", parsed.error())));
  const Json& manifest = *parsed;

  const Json* schema = member(manifest, "schemaVersion");
  // Only a whole, unsigned JSON number passes; 2.0 and "2" are refused.
  if (!schema || !schema->is_number_unsigned() || schema->get<uint64_t>() != 2)
    return std::unexpected(
        package(fmt::format("theme.json schemaVersion must be 2 (got {})", schema ? json::compact(*schema) : "null")));

  const Json* id_value = member(manifest, "id");
  // The limit of 160 is well above the 64 characters an id may have, so an overlong id is not cut
  // down to a valid one: 70 characters stay 70 and are refused.
  std::string id = manifest_text(id_value, "", 160);
  if (!is_theme_key(id)) return std::unexpected(package(fmt::format("theme id must match {}: {}", kIdPattern, id)));

  auto colors = read_colors(member(manifest, "colors"));
  if (!colors) return std::unexpected(std::move(colors.error()));
  auto strings = read_strings(member(manifest, "strings"));
  if (!strings) return std::unexpected(std::move(strings.error()));

  // The id stands in for a missing name, so this has to run before the id is moved into the config
  // below.
  theme.config.name = manifest_text(member(manifest, "name"), id, 80);
  theme.config.description = manifest_text(member(manifest, "description"), "", 240);
  theme.config.id = std::move(id);
  theme.config.colors = std::move(*colors);
  theme.config.strings = std::move(*strings);

  // A theme without a `css` member still needs a readable theme.css, because the fallback is read
  // like a named file.
  const std::string css_rel = manifest_text(member(manifest, "css"), "theme.css", 120);
  auto css_path = theme_relative_path(dir, css_rel, "css");
  if (!css_path) return std::unexpected(std::move(css_path.error()));
  auto css = read_utf8(*css_path);
  if (!css)
    return std::unexpected(package(fmt::format("css unreadable ({}): {}", text::path_text(*css_path), css.error())));
  theme.css = std::move(*css);

  // Leaving the member out or setting it to null means no chrome. Any other value that is not
  // text, such as true, selects chrome.html.
  if (const Json* chrome = member(manifest, "chrome"); chrome && !chrome->is_null()) {
    const std::string chrome_rel = manifest_text(chrome, "chrome.html", 120);
    auto chrome_path = theme_relative_path(dir, chrome_rel, "chrome");
    if (!chrome_path) return std::unexpected(std::move(chrome_path.error()));
    auto markup = read_utf8(*chrome_path);
    if (!markup) return std::unexpected(package(fmt::format("chrome unreadable: {}", markup.error())));
    theme.chrome = std::move(*markup);
  }

  uint64_t total = 0;
  if (const Json* assets = member(manifest, "assets"); assets && assets->is_object()) {
    for (const auto& [key, value] : sorted_members(*assets)) {
      if (!is_theme_key(key)) return std::unexpected(package(fmt::format("invalid asset key: {}", key)));
      auto asset = check_asset(dir, kImage, key, *value, total);
      if (!asset) return std::unexpected(std::move(asset.error()));
      theme.assets.emplace(key, std::move(*asset));
    }
  }
  if (const Json* motion = member(manifest, "motionAssets"); motion && motion->is_object()) {
    for (const auto& [key, value] : sorted_members(*motion)) {
      if (!is_theme_key(key)) return std::unexpected(package(fmt::format("invalid motion asset key: {}", key)));
      if (key != "intro-video") return std::unexpected(package(fmt::format("unsupported motion asset key: {}", key)));
      // The static assets must already be loaded for this test to see them. It keeps a key unique
      // across the two maps.
      if (theme.assets.contains(std::string(key)))
        return std::unexpected(
            package(fmt::format("motion asset {} collides with a static asset of the same name", key)));
      auto asset = check_asset(dir, kMotion, key, *value, total);
      if (!asset) return std::unexpected(std::move(asset.error()));
      theme.motion_assets.emplace(key, std::move(*asset));
    }
  }

  // Copied as it stands, without looking inside; a value that is not an object means the theme has
  // no native part.
  if (const Json* native = member(manifest, "morvaTheme"); native && native->is_object()) theme.native_theme = *native;
  theme.meta = read_theme_meta(manifest, dir);
  return theme;
}

Expected<fs::path, ThemeEngineError> resolve_theme_ref(const fs::path& store_dir, std::string_view ref) {
  // A manifest here is anything that exists, links followed, and is no
  // directory.
  const auto holds_manifest = [](const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder / "theme.json", ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
  };
  const fs::path direct(ref);
  // A path wins over an id, so a folder reachable under `ref` from the working directory hides a
  // store theme of the same name. Empty text is excluded because it would find a theme.json in the
  // working directory itself.
  if (!ref.empty() && holds_manifest(direct)) return direct;
  // The key test keeps the store lookup to a single folder name; "../other" can only match as a
  // path above.
  if (is_theme_key(ref) && holds_manifest(store_dir / ref)) return store_dir / ref;
  return std::unexpected(package(fmt::format("unknown theme: {}", ref)));
}

ThemeSummary summarize_theme(LoadedTheme theme) {
  ThemeSummary summary;
  summary.id = std::move(theme.config.id);
  summary.name = std::move(theme.config.name);
  summary.description = std::move(theme.config.description);
  summary.has_native_theme = theme.native_theme.has_value();
  summary.colors = std::move(theme.config.colors);
  // Must run before the moves of `dir` and `meta` below, since the join needs both.
  if (!theme.meta.previews.empty()) {
    // The loader admitted this path, so it joins again.
    auto preview = theme_relative_path(theme.dir, theme.meta.previews.front(), "preview");
    if (preview) summary.preview = std::move(*preview);
  }
  summary.dir = std::move(theme.dir);
  summary.meta = std::move(theme.meta);
  return summary;
}

std::vector<ThemeSummary> list_theme_dir(const fs::path& dir) {
  std::vector<ThemeSummary> summaries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is missing or cannot be listed gives an empty list, not an error.
  if (ec) return summaries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // The kind the listing read with the name, links followed: asked of the
    // system again only for a link or when the listing did not tell.
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec)) continue;
    const fs::path entry = dir / it->path().filename();
    auto theme = load_theme_dir(entry);
    // One broken theme does not hide the others; it is left out and its error is discarded.
    if (!theme) continue;
    summaries.push_back(summarize_theme(std::move(*theme)));
  }
  // By id, equal ids in listing order.
  std::vector<size_t> order(summaries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts positions instead of the summaries, with the position as tie-breaker. Ids b, a, a at 0,
  // 1, 2 give the order 1, 2, 0. The summaries are moved only afterwards, because the comparison
  // reads their ids.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return std::tie(summaries[a].id, a) < std::tie(summaries[b].id, b); });
  std::vector<ThemeSummary> sorted;
  sorted.reserve(summaries.size());
  for (size_t index : order) sorted.push_back(std::move(summaries[index]));
  return sorted;
}

Expected<std::string, DataUrlError> file_data_url(const fs::path& path, std::string_view mime, uint64_t max_bytes) {
  std::string url;
  url.append("data:").append(mime).append(";base64,");
  // Sized for the file as it is now; what it holds when read decides.
  std::error_code ec;
  const uint64_t size = std::min<uint64_t>(fs::file_size(path, ec), max_bytes);
  // Base64 turns each started group of 3 bytes into 4 characters: 10 bytes give (10 + 2) / 3 * 4 =
  // 16. When the size could not be read, nothing is reserved and the text grows as needed.
  if (!ec) url.reserve(url.size() + (size + 2) / 3 * 4);
  // Encoded as it is read, a whole number of 3-byte groups a piece, so the
  // file's bytes are never held twice.
  std::vector<char> buffer(3 * 65536);
  // Reads at most one byte past the limit, which is enough to tell a file of exactly max_bytes
  // from a larger one without reading the rest.
  auto read = morva::platform::read_file_through(path, static_cast<size_t>(max_bytes) + 1, buffer,
                                                 [&](std::string_view piece) { text::base64_append(url, piece); });
  if (!read) return std::unexpected(DataUrlError{DataUrlError::Kind::Unreadable, read.error().text});
  if (*read > max_bytes) return std::unexpected(DataUrlError{DataUrlError::Kind::TooLarge, {}});
  return url;
}

Expected<TextMap, ThemeEngineError> encode_asset_data_urls(const LoadedTheme& theme) {
  return encode_map(theme.assets, kImage);
}

Expected<TextMap, ThemeEngineError> encode_motion_asset_data_urls(const LoadedTheme& theme) {
  return encode_map(theme.motion_assets, kMotion);
}

// Writes only the config, on one line. Colours and strings appear as empty objects when there are
// none, so a reader finds every key.
std::string serialize_theme_config(const ThemeConfig& config) {
  Json out = Json::object();
  out["schemaVersion"] = config.schema_version;
  out["id"] = config.id;
  out["name"] = config.name;
  out["description"] = config.description;
  Json colors = Json::object();
  for (const auto& [key, value] : config.colors) colors[key] = value;
  out["colors"] = std::move(colors);
  Json strings = Json::object();
  for (const auto& [key, value] : config.strings) strings[key] = value;
  out["strings"] = std::move(strings);
  return json::compact(out);
}

}  // namespace morva_theme_engine
