/*
 * Checks a theme's morvaTheme object and turns its dark and light halves into share strings, a
 * fixed prefix followed by compact JSON, and reads such strings back. Validation passes one fault
 * list from helper to helper, so a single Package error can report several broken rules, while
 * parsing stops at its first error. The checked section is what the encoder takes; it needs the
 * code theme ids, which validation can be told to leave optional. Each string made for a variant
 * is parsed again and its theme compared with the source before it is handed out. No state is kept
 * between calls.
 */
#include "engines/theme/package/share.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.hpp"

namespace morva_theme_engine {

namespace json = morva::json;
namespace text = morva::text;
using json::Json;

namespace {

ThemeEngineError package(std::string message) { return ThemeEngineError::package(std::move(message)); }

// A parent that is not an object gives null, so callers handle it with the same null test as an
// absent key.
const Json* member(const Json& object, std::string_view key) {
  return object.is_object() ? json::find(object, key) : nullptr;
}

// Exactly six digits are required, so "#fff" is refused although is_theme_color takes it. The size
// test comes first, which keeps color[0] and begin() + 1 in range for an empty string, and the
// luminance code relies on this fixed layout.
bool is_hex_color(const Json* value) {
  if (!value || !value->is_string()) return false;
  const std::string& color = value->get_ref<const std::string&>();
  return color.size() == 7 && color[0] == '#' &&
         std::all_of(color.begin() + 1, color.end(), [](char c) { return text::is_ascii_hex(c); });
}

// The faults of one section, in check order.
using Faults = std::vector<std::string>;

// The colour `key` of `object`, or a fault naming `path`.
std::string check_hex_color(const Json& object, std::string_view path, std::string_view key, Faults& faults) {
  // On a fault the returned empty string is only a filler: the added fault makes
  // validate_share_theme drop the whole theme.
  const Json* value = member(object, key);
  if (!is_hex_color(value)) {
    faults.push_back(fmt::format("{}.{} must be #RRGGBB", path, key));
    return {};
  }
  return value->get<std::string>();
}

// An absent key and an explicit null both mean no font and are no fault. Trimming only decides
// whether the name is blank; the name is returned with its outer spaces, and they count towards
// the limit, which is measured in bytes.
std::optional<std::string> check_font_name(const Json& fonts, std::string_view path, std::string_view key,
                                           Faults& faults) {
  const Json* value = member(fonts, key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) {
    const std::string& name = value->get_ref<const std::string&>();
    if (!text::trim(name).empty() && name.size() <= kMaxFontNameBytes) return name;
  }
  faults.push_back(
      fmt::format("{}.fonts.{} must be null or a non-empty string up to {} characters", path, key, kMaxFontNameBytes));
  return std::nullopt;
}

// A JSON integer (never one written with a fraction or exponent) from 0 to
// `max`, however the reader stored it.
std::optional<uint8_t> contrast_level(const Json* value, uint64_t max) {
  // `max` must not exceed 255, or the narrowing casts below would lose bits; the callers pass 100
  // and 255.
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Unsigned values are compared as uint64_t before any signed read, so a number above the int64_t
  // range is refused as too large instead of turning negative. The signed path tests for a
  // negative value before its cast for the same reason: -1 cast first would become a huge number.
  if (value->is_number_unsigned())
    return value->get<uint64_t>() <= max ? std::optional<uint8_t>(static_cast<uint8_t>(value->get<uint64_t>()))
                                         : std::nullopt;
  const int64_t signed_value = value->get<int64_t>();
  if (signed_value < 0 || static_cast<uint64_t>(signed_value) > max) return std::nullopt;
  return static_cast<uint8_t>(signed_value);
}

// Returns a theme only when this call added no fault. The checks carry on after a failure, so one
// pass reports a bad accent, a missing fonts object and a low contrast together. Only a value that
// is not an object ends it early, since nothing inside could be read.
std::optional<ShareTheme> validate_share_theme(const Json* value, std::string_view path, double min_contrast,
                                               Faults& faults) {
  if (!value || !value->is_object()) {
    faults.push_back(fmt::format("{} must be an object", path));
    return std::nullopt;
  }
  // The list may already hold faults from the appearance or the other variant, so success is
  // judged by growth since this point, not by emptiness. Otherwise a bad dark theme would also
  // make a valid light one fail.
  const size_t before = faults.size();
  ShareTheme theme;
  theme.accent = check_hex_color(*value, path, "accent", faults);
  // Counted after the accent check, so that a bad accent does not suppress the ink/surface
  // contrast test, which needs only those two colours.
  const size_t before_ink = faults.size();
  theme.ink = check_hex_color(*value, path, "ink", faults);
  theme.surface = check_hex_color(*value, path, "surface", faults);
  const bool colors_valid = faults.size() == before_ink;

  if (auto level = contrast_level(member(*value, "contrast"), 100))
    theme.contrast = *level;
  else
    faults.push_back(fmt::format("{}.contrast must be an integer from 0 to 100", path));

  if (const Json* opaque = member(*value, "opaqueWindows"); opaque && opaque->is_boolean())
    theme.opaque_windows = opaque->get<bool>();
  else
    faults.push_back(fmt::format("{}.opaqueWindows must be a boolean", path));

  if (const Json* fonts = member(*value, "fonts"); fonts && fonts->is_object()) {
    theme.fonts.code = check_font_name(*fonts, path, "code", faults);
    theme.fonts.ui = check_font_name(*fonts, path, "ui", faults);
  } else {
    faults.push_back(fmt::format("{}.fonts must be an object", path));
  }

  if (const Json* semantic = member(*value, "semanticColors"); semantic && semantic->is_object()) {
    // The longer path makes a fault name the nested key, as in
    // "morvaTheme.dark.semanticColors.skill must be #RRGGBB".
    const std::string semantic_path = fmt::format("{}.semanticColors", path);
    theme.semantic_colors.diff_added = check_hex_color(*semantic, semantic_path, "diffAdded", faults);
    theme.semantic_colors.diff_removed = check_hex_color(*semantic, semantic_path, "diffRemoved", faults);
    theme.semantic_colors.skill = check_hex_color(*semantic, semantic_path, "skill", faults);
  } else {
    faults.push_back(fmt::format("{}.semanticColors must be an object", path));
  }

  // contrast_ratio indexes the digits without checking, and a refused colour is an empty string
  // here, so the ratio is taken only when both colours passed.
  if (colors_valid) {
    const double ratio = contrast_ratio(theme.ink, theme.surface);
    // The unrounded ratio is compared, and a ratio equal to the minimum passes. With a minimum of
    // 4.5, a ratio of 4.496 fails even though the message prints it as 4.50.
    if (ratio < min_contrast)
      faults.push_back(fmt::format("{} ink/surface contrast {:.2f}:1 is below {}:1", path, ratio, min_contrast));
  }
  if (faults.size() != before) return std::nullopt;
  return theme;
}

// Channel value of two hex digits, linearised.
double linear_channel(std::string_view color, size_t at) {
  const double c = (text::hex_value(color[at]) * 16 + text::hex_value(color[at + 1])) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Offsets 1, 3 and 5 skip the "#" and pick red, green and blue of a #RRGGBB string. The weights
// add up to 1, so black gives 0 and white gives 1.
double relative_luminance(std::string_view color) {
  return 0.2126 * linear_channel(color, 1) + 0.7152 * linear_channel(color, 3) + 0.0722 * linear_channel(color, 5);
}

// The keys a share string's reader refuses to see twice, by the path of
// their object.
bool is_listed_key(std::span<const std::string> path, std::string_view key) {
  // An empty path is the root object. With path {"theme", "fonts"} a second "code" is refused,
  // while a repeated key not listed for its object is left to the last-wins rule in
  // parse_share_string. A new field of the payload needs an entry here to get the strict
  // treatment.
  static constexpr std::array<std::string_view, 3> kRoot{"codeThemeId", "theme", "variant"};
  static constexpr std::array<std::string_view, 7> kTheme{"accent",        "contrast",       "fonts",  "ink",
                                                          "opaqueWindows", "semanticColors", "surface"};
  static constexpr std::array<std::string_view, 2> kFonts{"code", "ui"};
  static constexpr std::array<std::string_view, 3> kSemantic{"diffAdded", "diffRemoved", "skill"};
  const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), key) != list.end(); };
  if (path.empty()) return in(kRoot);
  if (path.size() == 1 && path[0] == "theme") return in(kTheme);
  if (path.size() == 2 && path[0] == "theme" && path[1] == "fonts") return in(kFonts);
  if (path.size() == 2 && path[0] == "theme" && path[1] == "semanticColors") return in(kSemantic);
  return false;
}

}  // namespace

// Takes the full 8-bit range, wider than the 0 to 100 of validate_share_theme: 150 is read here
// but is a fault there.
morva::Expected<uint8_t, std::string> read_share_contrast(const Json& value) {
  if (auto level = contrast_level(&value, 255)) return *level;
  return std::unexpected(json::invalid_value(value, "u8"));
}

std::string_view to_string(ThemeVariant variant) { return variant == ThemeVariant::Dark ? "dark" : "light"; }

morva::Expected<ThemeVariant, std::string> read_theme_variant(const Json& value) {
  auto name = json::read_string(value);
  if (!name) return std::unexpected(std::move(name.error()));
  if (*name == "dark") return ThemeVariant::Dark;
  if (*name == "light") return ThemeVariant::Light;
  return std::unexpected(json::unknown_variant(*name, {"dark", "light"}));
}

std::string_view to_string(AppearanceTheme appearance) {
  switch (appearance) {
    case AppearanceTheme::Dark: return "dark";
    case AppearanceTheme::Light: return "light";
    case AppearanceTheme::System: return "system";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "system";
}

// The lighter colour goes on top, so the order of the arguments does not matter and the result is
// at least 1. Black and white give (1 + 0.05) / (0 + 0.05) = 21; the added 0.05 also prevents a
// division by zero. Both arguments must already be #RRGGBB.
double contrast_ratio(std::string_view a, std::string_view b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Accepts 1 to 128 ASCII characters, the first a letter or digit: "a.b_c-1" passes, "-a" does not.
// Explicit ranges keep the result independent of the locale.
bool is_code_theme_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(id[0])) return false;
  return std::all_of(id.begin() + 1, id.end(), [&](char c) { return alnum(c) || c == '-' || c == '.' || c == '_'; });
}

Expected<MorvaThemeSection, ThemeEngineError> validate_morva_theme_section(const Json& section, double min_contrast,
                                                                           bool require_code_theme_ids) {
  if (!section.is_object()) return std::unexpected(package("morvaTheme must be an object"));
  Faults faults;
  MorvaThemeSection out;

  const Json* appearance = member(section, "appearanceTheme");
  // A missing or non-string value becomes an empty name, which matches no case below and so ends
  // in the same fault as an unknown word.
  const std::string_view name =
      appearance && appearance->is_string() ? std::string_view(appearance->get_ref<const std::string&>()) : "";
  if (name == "dark")
    out.appearance = AppearanceTheme::Dark;
  else if (name == "light")
    out.appearance = AppearanceTheme::Light;
  else if (name == "system")
    out.appearance = AppearanceTheme::System;
  else
    faults.push_back("morvaTheme.appearanceTheme must be dark, light, or system");

  // Both variants are checked before either result is used, so faults in the light theme are
  // reported even when the dark one failed.
  auto dark = validate_share_theme(member(section, "dark"), "morvaTheme.dark", min_contrast, faults);
  auto light = validate_share_theme(member(section, "light"), "morvaTheme.light", min_contrast, faults);

  // `require_code_theme_ids` matters only when there is no such object. If one is present, both
  // ids must be valid even when they are optional; if they are optional and absent, code_theme_ids
  // stays empty.
  if (const Json* ids = member(section, "codeThemeIds"); ids && ids->is_object()) {
    std::array<std::optional<std::string>, 2> found;
    const std::array<std::string_view, 2> keys{"dark", "light"};
    for (size_t i = 0; i < keys.size(); ++i) {
      const Json* id = member(*ids, keys[i]);
      if (id && id->is_string() && is_code_theme_id(id->get_ref<const std::string&>()))
        found[i] = id->get<std::string>();
      else
        faults.push_back(fmt::format("morvaTheme.codeThemeIds.{} must be a valid Morva code theme id", keys[i]));
    }
    if (found[0] && found[1]) out.code_theme_ids = CodeThemeIds{std::move(*found[0]), std::move(*found[1])};
  } else if (require_code_theme_ids) {
    faults.push_back("morvaTheme.codeThemeIds must be an object");
  }

  // This return guards the two dereferences below: validate_share_theme gives no theme only after
  // adding a fault, so an empty list means both hold a value.
  if (!faults.empty()) return std::unexpected(package(fmt::format("invalid morvaTheme: {}", fmt::join(faults, "; "))));
  out.dark = std::move(*dark);
  out.light = std::move(*light);
  return out;
}

Json share_theme_to_json(const ShareTheme& theme) { return json::to_json(theme); }

// Fails when the section has no code theme ids, which can happen if it was validated with them
// optional. The id and the theme are both picked by the same variant, which is also written into
// the payload.
Expected<std::string, ThemeEngineError> encode_share_string(const MorvaThemeSection& section, ThemeVariant variant) {
  if (!section.code_theme_ids)
    return std::unexpected(package("ThemePackageMissingNativeCodeThemeIds: 包缺少 morvaTheme.codeThemeIds"));
  const SharePayload payload{
      variant == ThemeVariant::Dark ? section.code_theme_ids->dark : section.code_theme_ids->light,
      section.theme(variant), variant};
  // The writer replaces what is not UTF-8 rather than failing; the read-back
  // then tells the difference.
  return std::string(kSharePrefix) + json::compact(json::to_json(payload));
}

// Outer white space is tolerated, but the prefix must then come first. The variant is compared
// before the id is checked, so a light string read as dark reports the mismatch even if its id is
// also bad.
Expected<SharePayload, ThemeEngineError> parse_share_string(std::string_view share, ThemeVariant expected) {
  const std::string_view trimmed = text::trim(share);
  if (!text::starts_with(trimmed, kSharePrefix)) return std::unexpected(package("share string prefix mismatch"));
  const auto policy = [](std::span<const std::string> path, std::string_view key) {
    return is_listed_key(path, key) ? json::OnRepeat::Refuse : json::OnRepeat::LastWins;
  };
  auto document = json::parse_with_repeats(trimmed.substr(kSharePrefix.size()), policy);
  if (!document) return std::unexpected(package(fmt::format("share parse: {}", document.error())));
  auto payload = json::from_json<SharePayload>(*document);
  if (!payload) return std::unexpected(package(fmt::format("share parse: {}", payload.error())));
  if (payload->variant != expected) return std::unexpected(package("share variant mismatch"));
  if (!is_code_theme_id(payload->code_theme_id)) return std::unexpected(package("share codeThemeId invalid"));
  return std::move(*payload);
}

// Returns the string only after reading it back, so the id format and the repeat rules of
// parse_share_string apply to output as well as input.
Expected<std::string, ThemeEngineError> share_string_for_variant(const MorvaThemeSection& section,
                                                                 ThemeVariant variant) {
  auto share = encode_share_string(section, variant);
  if (!share) return share;
  auto read_back = parse_share_string(*share, variant);
  if (!read_back) return std::unexpected(std::move(read_back.error()));
  // A font name holding bytes that are not UTF-8 is caught here: the writer replaces them, so the
  // name read back differs from the section's.
  if (read_back->theme != section.theme(variant))
    return std::unexpected(package(fmt::format("share round-trip mismatch for {}", to_string(variant))));
  return share;
}

// The pair is dark first, then light, and it is all or nothing: a dark failure returns before
// light is tried, and a light failure discards the finished dark string.
Expected<std::pair<std::string, std::string>, ThemeEngineError> share_strings_for_variants(
    const MorvaThemeSection& section) {
  auto dark = share_string_for_variant(section, ThemeVariant::Dark);
  if (!dark) return std::unexpected(std::move(dark.error()));
  auto light = share_string_for_variant(section, ThemeVariant::Light);
  if (!light) return std::unexpected(std::move(light.error()));
  return std::pair{std::move(*dark), std::move(*light)};
}

}  // namespace morva_theme_engine
