#include "engines/theme/inject/payload.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/theme/inject/embedded_scripts.hpp"

namespace morva_theme_engine {

namespace text = morva::text;

namespace {

// Filled when the template is put together, before any placeholder of the
// builder's own.
constexpr std::string_view kRuntimeCssPlaceholder = "__VYT_RUNTIME_CSS_JSON__";

// Where each placeholder stands in the template. The helpers go in first
// (the stamp hashes that text); the other six follow in one pass.
struct TemplateLayout {
  std::string text;
  size_t helpers = 0;
  std::array<size_t, 6> values{};  // css, theme, chrome, motion, version, stamp
};

constexpr std::array<std::string_view, 6> kValuePlaceholders = {
    kCssPlaceholder, kThemePlaceholder, kChromePlaceholder, kMotionPlaceholder, kVersionPlaceholder, kStampPlaceholder,
};

const TemplateLayout& layout() {
  static const TemplateLayout built = [] {
    TemplateLayout out;
    std::string_view source = inject_scripts::runtime;
    const size_t css_at = source.find(kRuntimeCssPlaceholder);
    out.text.append(source.substr(0, css_at));
    append_json_string(out.text, inject_scripts::runtime_stylesheet);
    out.text.append(source.substr(css_at + kRuntimeCssPlaceholder.size()));
    out.helpers = out.text.find(kHelpersPlaceholder);
    for (size_t i = 0; i < kValuePlaceholders.size(); ++i) out.values[i] = out.text.find(kValuePlaceholders[i]);
    return out;
  }();
  return built;
}

// The bytes a JSON string literal escapes.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of the eight bytes of `word` needs an escape: one below 0x20,
// a quotation mark or a backslash.
bool word_needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

// A SHA-1 digest taken over texts one after the other.
class Sha1 {
 public:
  Sha1() : ctx_(EVP_MD_CTX_new()) {
    // Only an allocation failure stops OpenSSL here, which ends the program
    // anyway.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1) std::abort();
  }
  void update(std::string_view text) { EVP_DigestUpdate(ctx_.get(), text.data(), text.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return text::hex_lower(std::span<const unsigned char>(digest, length));
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

std::string stamp_from(std::string_view theme_id, Sha1& digest) {
  std::string stamp(kRuntimeVersion);
  stamp.append(":").append(theme_id).append(":").append(digest.hex().substr(0, 12));
  return stamp;
}

// The composed stylesheet as the pieces it is made of, in order, so that
// megabytes of data URLs are neither copied into it nor hashed apart from
// where they lie. Every piece that is not fixed text stands between two of
// fixed ASCII text.
std::vector<std::string_view> stylesheet_pieces(const TextMap& asset_urls, std::string_view css) {
  std::vector<std::string_view> pieces = {":root.morva-theme-studio {\n"};
  bool first = true;
  for (const auto& [name, url] : asset_urls) {
    if (!first) pieces.push_back("\n");
    first = false;
    pieces.insert(pieces.end(), {"  --vyt-asset-", name, ": url(\"", url, "\");"});
  }
  pieces.insert(pieces.end(), {"\n}\n\n", css, "\n\n", inject_scripts::composer_hardening});
  return pieces;
}

// The JSON string literal of the pieces joined, as the JSON writer writes
// it, the runs between escapes copied whole.
void append_json_pieces(std::string& out, std::span<const std::string_view> pieces) {
  // The JSON writer replaces what is not UTF-8; such a text goes to it.
  // (A piece is UTF-8 exactly when the joined text is, as the pieces that
  // may not be stand between ASCII ones.)
  if (!std::all_of(pieces.begin(), pieces.end(), [](std::string_view piece) { return text::is_valid_utf8(piece); })) {
    std::string joined;
    for (std::string_view piece : pieces) joined.append(piece);
    out.append(morva::json::compact(morva::json::Json(std::move(joined))));
    return;
  }
  size_t size = 2;
  for (std::string_view piece : pieces) size += piece.size();
  out.reserve(out.size() + size);
  out.push_back('"');
  for (std::string_view value : pieces) {
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      // Eight bytes at a time while none of them needs an escape.
      while (i + 8 <= value.size()) {
        uint64_t word;
        std::memcpy(&word, value.data() + i, 8);
        if (word_needs_escape(word)) break;
        i += 8;
      }
      if (i >= value.size()) break;
      const auto c = static_cast<unsigned char>(value[i]);
      if (!needs_escape(c)) continue;
      out.append(value.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default: {
          constexpr std::string_view kHex = "0123456789abcdef";
          out.append("\\u00").push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        }
      }
    }
    out.append(value.substr(run));
  }
  out.push_back('"');
}

}  // namespace

std::string_view runtime_template() { return layout().text; }

std::string composer_helpers_expression() {
  constexpr std::string_view kExport = "export function ";
  constexpr std::string_view kFunction = "function ";
  std::string_view module = inject_scripts::composer_overflow;
  std::string out = "(() => {\n";
  for (size_t at = module.find(kExport); at != std::string_view::npos; at = module.find(kExport)) {
    out.append(module.substr(0, at)).append(kFunction);
    module.remove_prefix(at + kExport.size());
  }
  out.append(module);
  out.append("\nreturn { createComposerOverflowAnnotator, selectComposerSurfaces };\n})()");
  return out;
}

void append_json_string(std::string& out, std::string_view value) {
  append_json_pieces(out, std::span<const std::string_view>(&value, 1));
}

std::string compose_stylesheet(const TextMap& asset_urls, std::string_view css) {
  std::string out;
  for (std::string_view piece : stylesheet_pieces(asset_urls, css)) out.append(piece);
  return out;
}

std::string text_map_json(const TextMap& map) {
  std::string out = "{";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out.push_back(',');
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
  }
  out.push_back('}');
  return out;
}

std::string payload_stamp(std::string_view theme_id, std::string_view runtime_text, std::string_view stylesheet,
                          std::string_view chrome, std::string_view theme_json, std::string_view motion_json) {
  Sha1 digest;
  for (std::string_view part : {runtime_text, stylesheet, chrome, theme_json, motion_json}) digest.update(part);
  return stamp_from(theme_id, digest);
}

Expected<ThemePayload, ThemeEngineError> build_payload_from_dir(const fs::path& dir) {
  auto theme = load_theme_dir(dir);
  if (!theme) return std::unexpected(std::move(theme.error()));
  return build_payload(std::move(*theme));
}

Expected<ThemePayload, ThemeEngineError> build_payload(LoadedTheme theme) {
  auto asset_urls = encode_asset_data_urls(theme);
  if (!asset_urls) return std::unexpected(std::move(asset_urls.error()));
  auto motion_urls = encode_motion_asset_data_urls(theme);
  if (!motion_urls) return std::unexpected(std::move(motion_urls.error()));
  const size_t asset_count = asset_urls->size() + motion_urls->size();

  // The stylesheet stays in its pieces; the asset URLs live until the
  // script holds them.
  const std::vector<std::string_view> stylesheet = stylesheet_pieces(*asset_urls, theme.css);
  const std::string motion_json = text_map_json(*motion_urls);
  motion_urls->clear();
  const std::string theme_json = serialize_theme_config(theme.config);
  const std::string helpers = composer_helpers_expression();

  const TemplateLayout& tpl = layout();
  const std::string_view source = tpl.text;
  // The runtime text with the helpers in place and the other placeholders
  // still standing, which the stamp covers.
  std::string runtime;
  runtime.reserve(source.size() + helpers.size());
  runtime.append(source.substr(0, tpl.helpers))
      .append(helpers)
      .append(source.substr(tpl.helpers + kHelpersPlaceholder.size()));
  const std::string_view chrome = theme.chrome ? std::string_view(*theme.chrome) : std::string_view();
  Sha1 digest;
  digest.update(runtime);
  for (std::string_view piece : stylesheet) digest.update(piece);
  for (std::string_view part : {chrome, std::string_view(theme_json), std::string_view(motion_json)})
    digest.update(part);
  std::string stamp = stamp_from(theme.config.id, digest);

  // Every placeholder is replaced where it stands in the runtime text, in
  // one pass: text brought in by a value is never searched.
  const auto shifted = [&](size_t at) {
    return at > tpl.helpers ? at + helpers.size() - kHelpersPlaceholder.size() : at;
  };
  std::string chrome_literal;
  if (theme.chrome)
    append_json_string(chrome_literal, *theme.chrome);
  else
    chrome_literal = "null";
  std::string version_literal;
  append_json_string(version_literal, kRuntimeVersion);
  std::string stamp_literal;
  append_json_string(stamp_literal, stamp);
  struct Fill {
    size_t at;
    size_t length;
    std::span<const std::string_view> pieces;
    bool as_literal;  // the pieces joined are written as a JSON string
  };
  const std::string_view theme_text = theme_json, chrome_text = chrome_literal, motion_text = motion_json,
                         version_text = version_literal, stamp_text = stamp_literal;
  std::array<Fill, 6> fills = {{
      {shifted(tpl.values[0]), kCssPlaceholder.size(), stylesheet, true},
      {shifted(tpl.values[1]), kThemePlaceholder.size(), {&theme_text, 1}, false},
      {shifted(tpl.values[2]), kChromePlaceholder.size(), {&chrome_text, 1}, false},
      {shifted(tpl.values[3]), kMotionPlaceholder.size(), {&motion_text, 1}, false},
      {shifted(tpl.values[4]), kVersionPlaceholder.size(), {&version_text, 1}, false},
      {shifted(tpl.values[5]), kStampPlaceholder.size(), {&stamp_text, 1}, false},
  }};
  std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.at < b.at; });

  ThemePayload payload;
  std::string& script = payload.script;
  size_t size = runtime.size() + 2;
  for (const Fill& fill : fills)
    for (std::string_view piece : fill.pieces) size += piece.size();
  script.reserve(size);
  size_t from = 0;
  for (const Fill& fill : fills) {
    script.append(std::string_view(runtime).substr(from, fill.at - from));
    if (fill.as_literal)
      append_json_pieces(script, fill.pieces);
    else
      script.append(fill.pieces.front());
    from = fill.at + fill.length;
  }
  script.append(std::string_view(runtime).substr(from));

  payload.theme = std::move(theme.config);
  payload.stamp = std::move(stamp);
  payload.bytes = script.size();
  payload.assets = asset_count;
  return payload;
}

}  // namespace morva_theme_engine
