// morvaTheme sections through the validation and the share strings: an
// accepted section's strings read back to it. The input is also read as a
// share string itself.
#include <string>

#include "base/json.hpp"
#include "engines/theme/package/share.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace morva_theme_engine;

// Two separate readings of the same bytes: first as a finished share string, then as a JSON
// section that has to survive validation, writing and reading back.
MORVA_FUZZ_TARGET(share_string) {
  for (ThemeVariant variant : {ThemeVariant::Dark, ThemeVariant::Light}) {
    const auto read = parse_share_string(data, variant);
    if (read) FUZZ_CHECK(read->variant == variant && is_code_theme_id(read->code_theme_id));
  }

  // The callback answers LastWins for every repeated key, so a document with duplicates goes on to
  // validation with the later value.
  const auto section =
      morva::json::parse_with_repeats(data, [](auto, auto) { return morva::json::OnRepeat::LastWins; });
  if (!section) return;
  // The last argument decides whether the code theme ids are required; 4.5 is the lowest
  // ink-to-surface contrast ratio, measured again below.
  const auto required = validate_morva_theme_section(*section, 4.5, true);
  const auto optional = validate_morva_theme_section(*section, 4.5, false);
  // Requiring the ids only ever refuses more.
  if (required) FUZZ_CHECK(optional && *optional == *required && required->code_theme_ids);
  if (!optional) return;
  for (const ShareTheme* theme : {&optional->dark, &optional->light}) {
    FUZZ_CHECK(theme->contrast <= 100 && contrast_ratio(theme->ink, theme->surface) >= 4.5);
  }
  const auto shares = share_strings_for_variants(*optional);
  // A section without ids is valid but gives no share strings.
  if (!optional->code_theme_ids) {
    FUZZ_CHECK(!shares);
    return;
  }
  FUZZ_CHECK(shares.has_value());
  // The pair is ordered dark, then light.
  const auto dark = parse_share_string(shares->first, ThemeVariant::Dark);
  const auto light = parse_share_string(shares->second, ThemeVariant::Light);
  FUZZ_CHECK(dark && dark->theme == optional->dark && dark->code_theme_id == optional->code_theme_ids->dark);
  FUZZ_CHECK(light && light->theme == optional->light && light->code_theme_id == optional->code_theme_ids->light);
  // The theme's compact JSON stands verbatim inside the share string.
  const std::string compact = morva::json::compact(share_theme_to_json(optional->dark));
  FUZZ_CHECK(shares->first.find(compact) != std::string::npos);
}
