#include "engines/theme/inject/payload.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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

// The JSON writer's escaping, for the few bytes that need it.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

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
  // Data URLs and stylesheets are megabytes of bytes that need no escape:
  // those go across whole; anything else is written by the JSON writer.
  const bool plain = std::none_of(value.begin(), value.end(), [](char c) { return needs_escape(c); });
  if (plain && text::is_valid_utf8(value)) {
    out.reserve(out.size() + value.size() + 2);
    out.push_back('"');
    out.append(value);
    out.push_back('"');
    return;
  }
  out.append(morva::json::compact(morva::json::Json(std::string(value))));
}

std::string compose_stylesheet(const TextMap& asset_urls, std::string_view css) {
  constexpr std::string_view kHead = ":root.morva-theme-studio {\n";
  constexpr std::string_view kLineHead = "  --vyt-asset-";
  size_t size = kHead.size() + 5 + css.size() + 2 + inject_scripts::composer_hardening.size();
  for (const auto& [name, url] : asset_urls) size += kLineHead.size() + name.size() + url.size() + 10;
  std::string out;
  out.reserve(size);
  out.append(kHead);
  bool first = true;
  for (const auto& [name, url] : asset_urls) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(kLineHead).append(name).append(": url(\"").append(url).append("\");");
  }
  out.append("\n}\n\n").append(css).append("\n\n").append(inject_scripts::composer_hardening);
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
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Only an allocation failure stops OpenSSL here, which ends the program
  // anyway.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) std::abort();
  for (std::string_view part : {runtime_text, stylesheet, chrome, theme_json, motion_json})
    EVP_DigestUpdate(ctx.get(), part.data(), part.size());
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  const std::string hex = text::hex_lower(std::span<const unsigned char>(digest, length));
  std::string stamp(kRuntimeVersion);
  stamp.append(":").append(theme_id).append(":").append(hex.substr(0, 12));
  return stamp;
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

  const std::string stylesheet = compose_stylesheet(*asset_urls, theme.css);
  const size_t asset_count = asset_urls->size() + motion_urls->size();
  asset_urls->clear();
  const std::string motion_json = text_map_json(*motion_urls);
  motion_urls->clear();
  const std::string theme_json = serialize_theme_config(theme.config);
  const std::string helpers = composer_helpers_expression();

  const TemplateLayout& tpl = layout();
  std::string_view source = tpl.text;
  // The runtime text with the helpers in place and the other placeholders
  // still standing, which the stamp covers.
  std::string runtime;
  runtime.reserve(source.size() + helpers.size());
  runtime.append(source.substr(0, tpl.helpers))
      .append(helpers)
      .append(source.substr(tpl.helpers + kHelpersPlaceholder.size()));
  const std::string_view chrome = theme.chrome ? std::string_view(*theme.chrome) : std::string_view();
  std::string stamp = payload_stamp(theme.config.id, runtime, stylesheet, chrome, theme_json, motion_json);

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
    std::string_view text;
    bool as_literal;  // written as a JSON string, straight into the script
  };
  std::array<Fill, 6> fills = {{
      {shifted(tpl.values[0]), kCssPlaceholder.size(), stylesheet, true},
      {shifted(tpl.values[1]), kThemePlaceholder.size(), theme_json, false},
      {shifted(tpl.values[2]), kChromePlaceholder.size(), chrome_literal, false},
      {shifted(tpl.values[3]), kMotionPlaceholder.size(), motion_json, false},
      {shifted(tpl.values[4]), kVersionPlaceholder.size(), version_literal, false},
      {shifted(tpl.values[5]), kStampPlaceholder.size(), stamp_literal, false},
  }};
  std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.at < b.at; });

  ThemePayload payload;
  std::string& script = payload.script;
  script.reserve(runtime.size() + stylesheet.size() + chrome_literal.size() + theme_json.size() + motion_json.size() +
                 stamp_literal.size() + 64);
  size_t from = 0;
  for (const Fill& fill : fills) {
    script.append(std::string_view(runtime).substr(from, fill.at - from));
    if (fill.as_literal)
      append_json_string(script, fill.text);
    else
      script.append(fill.text);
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
