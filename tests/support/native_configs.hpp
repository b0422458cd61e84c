#pragma once
// The native theme's fixtures: a theme section with both variants, the
// chrome tables it writes, config.toml texts of the shapes users keep
// (comments, CR LF, tabs, Unicode, multi-line strings and arrays, other
// desktop tables, sub-tables), and a large realistic config.
#include <toml++/toml.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/theme/package/share.hpp"

namespace morva::testing {

using morva_theme_engine::AppearanceTheme;
using morva_theme_engine::CodeThemeIds;
using morva_theme_engine::MorvaThemeSection;
using morva_theme_engine::ShareTheme;

// Dark with a code font, light without fonts; the code theme ids when asked.
inline MorvaThemeSection sample_section(bool with_code_ids = true) {
  MorvaThemeSection section;
  section.appearance = AppearanceTheme::System;
  section.dark = ShareTheme{
      "#112233", 60, {"Fira Code", std::nullopt}, "#EEEEEE", true, {"#00FF00", "#FF0000", "#0000FF"}, "#101010"};
  section.light = ShareTheme{"#AA0000", 40, {}, "#111111", false, {"#008800", "#880000", "#000088"}, "#FAFAFA"};
  if (with_code_ids) section.code_theme_ids = CodeThemeIds{"one-dark", "one-light"};
  return section;
}

// The document toml++ reads from the text, none when it refuses it.
inline std::optional<toml::table> parsed_toml(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// The three key lines and the two tables sample_section() writes, LF only.
inline constexpr std::string_view kSampleKeys =
    "appearanceTheme = \"system\"\n"
    "appearanceDarkCodeThemeId = \"one-dark\"\n"
    "appearanceLightCodeThemeId = \"one-light\"";
inline constexpr std::string_view kSampleDark =
    "[desktop.appearanceDarkChromeTheme]\n"
    "accent = \"#112233\"\n"
    "contrast = 60\n"
    "ink = \"#EEEEEE\"\n"
    "opaqueWindows = true\n"
    "surface = \"#101010\"\n"
    "\n"
    "[desktop.appearanceDarkChromeTheme.fonts]\n"
    "code = \"Fira Code\"\n"
    "\n"
    "[desktop.appearanceDarkChromeTheme.semanticColors]\n"
    "diffAdded = \"#00FF00\"\n"
    "diffRemoved = \"#FF0000\"\n"
    "skill = \"#0000FF\"";
inline constexpr std::string_view kSampleLight =
    "[desktop.appearanceLightChromeTheme]\n"
    "accent = \"#AA0000\"\n"
    "contrast = 40\n"
    "ink = \"#111111\"\n"
    "opaqueWindows = false\n"
    "surface = \"#FAFAFA\"\n"
    "\n"
    "[desktop.appearanceLightChromeTheme.semanticColors]\n"
    "diffAdded = \"#008800\"\n"
    "diffRemoved = \"#880000\"\n"
    "skill = \"#000088\"";

// A config.toml of the kind the managed app and its users write: comments,
// a tab, Unicode, a multi-line string holding a header and a key line, a
// multi-line array, an earlier theme's tables and an unmanaged desktop table.
inline constexpr std::string_view kUserConfig =
    "# 我的配置 ✓\n"
    "model = \"gpt-5\"\t# the default\n"
    "appearanceTheme = \"dark\" # set by hand\n"
    "instructions = \"\"\"\n"
    "[desktop.appearanceDarkChromeTheme]\n"
    "appearanceTheme = \"light\"\n"
    "\"\"\"\n"
    "trusted = [\n"
    "  \"C:\\\\work\",\n"
    "  [1, 2],\n"
    "]\n"
    "\n"
    "[desktop]\n"
    "zoom = 1.25\n"
    "\n"
    "[desktop.appearanceDarkChromeTheme]\n"
    "accent = \"#000000\"\n"
    "contrast = 10\n"
    "\n"
    "[desktop.appearanceDarkChromeTheme.fonts]\n"
    "ui = \"Old Sans\"\n"
    "\n"
    "[mcp_servers.files]\n"
    "command = \"npx\"\n"
    "args = ['''-y''', \"server\"]\n";

// The same with CR LF line breaks.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// About `bytes` of config: many provider and server tables with comments
// and multi-line values, an earlier theme's tables in the middle.
inline std::string large_config(size_t bytes) {
  std::string out = "model = \"gpt-5\"\nappearanceTheme = \"dark\"\n\n";
  for (size_t i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "# provider " + n + "\n[model_providers.p" + n + "]\nname = \"Provider " + n + "\"\nbase_url = \"https://p" +
           n + ".example.org/v1\"\nenv_key = \"P" + n + "_KEY\"\n";
    out += "notes = \"\"\"\nkept as written, line " + n + "\n[not.a.table]\n\"\"\"\n";
    out += "models = [\n  \"m-" + n + "-a\",\n  \"m-" + n + "-b\",\n]\n\n";
    if (i == 50) out += std::string(kSampleDark) + "\n\n";
  }
  return out;
}

}  // namespace morva::testing
