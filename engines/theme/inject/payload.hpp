#pragma once
// The theme payload: one loaded theme turned into the single JavaScript
// expression evaluated in every window of the managed app, with a stamp
// that names exactly this payload. The expression is the stored runtime
// (scripts/runtime.js) with its placeholders filled: the composer overflow
// module as an expression, and JSON literals of the composed stylesheet,
// the configuration, the chrome mark-up, the motion assets, the runtime's
// version and the stamp. No state, no I/O but reading the theme's files;
// the same folder with the same bytes always gives the same script.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "engines/theme/error.hpp"
#include "engines/theme/package/loader.hpp"

namespace morva_theme_engine {

inline constexpr std::string_view kRuntimeVersion = "0.1.0";

struct ThemePayload {
  std::string script;  // the expression to evaluate
  ThemeConfig theme;
  std::string stamp;  // "0.1.0:<theme id>:<12 hex digits>"
  size_t bytes = 0;   // of the script
  size_t assets = 0;  // assets plus motion assets
};

// Loads the folder and builds its payload; a load error is returned as it is.
Expected<ThemePayload, ThemeEngineError> build_payload_from_dir(const fs::path& dir);

// Reads the theme's asset files and builds the payload; only an unreadable
// asset fails it ("asset {} unreadable: {}", "motion asset {} unreadable: {}").
Expected<ThemePayload, ThemeEngineError> build_payload(LoadedTheme theme);

// ---- the builder's parts ------------------------------------------------------

// The runtime's placeholders, each standing exactly once in its template.
inline constexpr std::string_view kHelpersPlaceholder = "__VYT_COMPOSER_OVERFLOW_HELPERS__";
inline constexpr std::string_view kCssPlaceholder = "__VYT_CSS_JSON__";
inline constexpr std::string_view kThemePlaceholder = "__VYT_THEME_JSON__";
inline constexpr std::string_view kChromePlaceholder = "__VYT_CHROME_JSON__";
inline constexpr std::string_view kMotionPlaceholder = "__VYT_MOTION_JSON__";
inline constexpr std::string_view kVersionPlaceholder = "__VYT_VERSION_JSON__";
inline constexpr std::string_view kStampPlaceholder = "__VYT_STAMP_JSON__";

// The runtime template: scripts/runtime.js with the runtime stylesheet
// (scripts/runtime-stylesheet.css) already in place as a JSON literal, so that it holds
// the seven placeholders above and no other.
std::string_view runtime_template();

// The composer overflow module (scripts/composer-overflow.mjs) as one
// expression whose value holds its two functions.
std::string composer_helpers_expression();

// ":root.morva-theme-studio {\n", one line "  --vyt-asset-<name>: url("<data
// URL>");" per asset in key order, "\n}\n\n", the theme's stylesheet, "\n\n"
// and the composer hardening rules (scripts/composer-hardening.css).
std::string compose_stylesheet(const TextMap& asset_urls, std::string_view css);

// A compact JSON object of texts, in key order.
std::string text_map_json(const TextMap& map);

// `text` as a JSON string literal, escaped as the JSON writer escapes
// (appended to `out`).
void append_json_string(std::string& out, std::string_view text);

// "0.1.0:<id>:" and the first 12 hex digits of the SHA-1 of the five texts
// one after the other.
std::string payload_stamp(std::string_view theme_id, std::string_view runtime_text, std::string_view stylesheet,
                          std::string_view chrome, std::string_view theme_json, std::string_view motion_json);

}  // namespace morva_theme_engine
