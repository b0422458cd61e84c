#pragma once
// The managed app's appearance variants and its share strings
// ("morva-theme-v1:" and a compact JSON object), built from the native
// values a theme package may carry in the morvaTheme section of its
// manifest. Pure functions of their arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json.hpp"
#include "engines/theme/error.hpp"

namespace morva_theme_engine {

// The longest font name, in UTF-8 bytes.
inline constexpr size_t kMaxFontNameBytes = 240;
inline constexpr std::string_view kSharePrefix = "morva-theme-v1:";

morva::Expected<uint8_t, std::string> read_share_contrast(const morva::json::Json& value);

struct VariantFonts {
  std::optional<std::string> code;
  std::optional<std::string> ui;

  bool operator==(const VariantFonts&) const = default;

  static constexpr std::string_view record_name = "VariantFonts";
  static constexpr auto fields = std::tuple{morva::json::nullable_field("code", &VariantFonts::code),
                                            morva::json::nullable_field("ui", &VariantFonts::ui)};
};

struct SemanticColors {
  std::string diff_added;
  std::string diff_removed;
  std::string skill;

  bool operator==(const SemanticColors&) const = default;

  static constexpr std::string_view record_name = "SemanticColors";
  static constexpr auto fields = std::tuple{morva::json::field("diffAdded", &SemanticColors::diff_added),
                                            morva::json::field("diffRemoved", &SemanticColors::diff_removed),
                                            morva::json::field("skill", &SemanticColors::skill)};
};

// One appearance variant; colours are "#RRGGBB" as written.
struct ShareTheme {
  std::string accent;
  uint8_t contrast = 0;
  VariantFonts fonts;
  std::string ink;
  bool opaque_windows = false;
  SemanticColors semantic_colors;
  std::string surface;

  bool operator==(const ShareTheme&) const = default;

  static constexpr std::string_view record_name = "ShareTheme";
  static constexpr auto fields = std::tuple{morva::json::field("accent", &ShareTheme::accent),
                                            morva::json::field("contrast", &ShareTheme::contrast, read_share_contrast),
                                            morva::json::field("fonts", &ShareTheme::fonts),
                                            morva::json::field("ink", &ShareTheme::ink),
                                            morva::json::field("opaqueWindows", &ShareTheme::opaque_windows),
                                            morva::json::field("semanticColors", &ShareTheme::semantic_colors),
                                            morva::json::field("surface", &ShareTheme::surface)};
};

enum class ThemeVariant { Dark, Light };
std::string_view to_string(ThemeVariant variant);
morva::Expected<ThemeVariant, std::string> read_theme_variant(const morva::json::Json& value);

// The managed app's appearance mode.
enum class AppearanceTheme { Dark, Light, System };
std::string_view to_string(AppearanceTheme appearance);

struct CodeThemeIds {
  std::string dark;
  std::string light;

  bool operator==(const CodeThemeIds&) const = default;
};

// A validated morvaTheme section.
struct MorvaThemeSection {
  AppearanceTheme appearance = AppearanceTheme::System;
  ShareTheme dark;
  ShareTheme light;
  std::optional<CodeThemeIds> code_theme_ids;  // only when both ids were valid

  bool operator==(const MorvaThemeSection&) const = default;
  const ShareTheme& theme(ThemeVariant variant) const { return variant == ThemeVariant::Dark ? dark : light; }
};

// The JSON body of a share string.
struct SharePayload {
  std::string code_theme_id;
  ShareTheme theme;
  ThemeVariant variant = ThemeVariant::Dark;

  bool operator==(const SharePayload&) const = default;

  static constexpr std::string_view record_name = "SharePayload";
  static constexpr auto fields = std::tuple{morva::json::field("codeThemeId", &SharePayload::code_theme_id),
                                            morva::json::field("theme", &SharePayload::theme),
                                            morva::json::field("variant", &SharePayload::variant, read_theme_variant)};
};

// Checks the whole section, collecting every fault: "invalid morvaTheme: "
// and the faults joined by "; " in check order. An ink/surface contrast
// below `min_contrast` is a fault; so are missing code theme ids when
// `require_code_theme_ids`.
Expected<MorvaThemeSection, ThemeEngineError> validate_morva_theme_section(const morva::json::Json& section,
                                                                           double min_contrast,
                                                                           bool require_code_theme_ids);

// The dark and the light share string, each read back and compared before
// it is handed out; dark first, and the first failure ends it.
Expected<std::pair<std::string, std::string>, ThemeEngineError> share_strings_for_variants(
    const MorvaThemeSection& section);
Expected<std::string, ThemeEngineError> share_string_for_variant(const MorvaThemeSection& section,
                                                                 ThemeVariant variant);
// The share string without the read-back.
Expected<std::string, ThemeEngineError> encode_share_string(const MorvaThemeSection& section, ThemeVariant variant);
Expected<SharePayload, ThemeEngineError> parse_share_string(std::string_view share, ThemeVariant expected);

// The variant as the object a share string carries.
morva::json::Json share_theme_to_json(const ShareTheme& theme);

// The WCAG contrast ratio of two "#RRGGBB" colours (1 to 21, either order).
double contrast_ratio(std::string_view a, std::string_view b);

// 1 to 128 bytes: an ASCII letter or digit, then letters, digits, "-", "."
// and "_".
bool is_code_theme_id(std::string_view id);

}  // namespace morva_theme_engine
