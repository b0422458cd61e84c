/*
 * Checks the way of a theme section from JSON to share strings and back.
 * validate_morva_theme_section turns JSON into a typed section or one error text,
 * share_strings_for_variants writes a string for dark and one for light, and parse_share_string
 * reads a single string for the variant the caller names. The section cases start from the valid
 * JSON of section() and change a little of it, so a failing row points at that change. The parse
 * cases start from a text of their own, as the parser accepts values the validator refuses.
 */
#include "engines/theme/package/share.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"

namespace morva_theme_engine {
namespace {

using morva::json::Json;

// Ink and surface are parameters because the contrast floor compares these two. They are spliced
// into the JSON text without escaping, so pass only text that needs none. The key "unknown" is
// there to show that the validator accepts keys it does not know; the golden share strings below
// do not contain it.
Json variant(const std::string& ink = "#111111", const std::string& surface = "#FFFFFF") {
  return Json::parse(R"({"accent":"#a1B2c3","contrast":60,"fonts":{"code":null,"ui":"Noto Sans"},"ink":")" + ink +
                     R"(","opaqueWindows":true,"semanticColors":{"diffAdded":"#00ff00","diffRemoved":"#FF0000",)"
                     R"("skill":"#123456"},"surface":")" +
                     surface + R"(","unknown":[1]})");
}

// Both variants pass a floor of 4.5: dark has light ink on a dark surface, light the reverse.
// Every accepted row rests on this, so a change here must keep the section valid.
Json section() {
  Json s = Json::object();
  s["appearanceTheme"] = "system";
  s["dark"] = variant("#EEEEEE", "#101010");
  s["light"] = variant();
  // The ids show the range of accepted forms: one with capitals, a hyphen, an underscore, digits
  // and a dot, the other a single letter.
  s["codeThemeIds"] = {{"dark", "Dark-Plus_2.0"}, {"light", "l"}};
  return s;
}

// A section with one change made by `edit`.
Json edited(const std::function<void(Json&)>& edit) {
  // Built anew on each call, so no row sees the change of another.
  Json s = section();
  edit(s);
  return s;
}

// The error text is the whole message, prefix included, since the test compares it for equality.
struct SectionRow {
  const char* name;
  Json section;
  // Handed to the validator as its last argument. With false, codeThemeIds may be absent or null,
  // but an object that is present is still checked for both ids.
  bool require_ids;
  std::string error;  // empty: accepted
};

// Stands once before the list of faults, which are joined by "; ". A section that is not an object
// at all gets its message without this prefix.
const std::string kInvalid = "invalid morvaTheme: ";

std::vector<SectionRow> section_rows() {
  // These helpers capture their argument by reference, which holds because edited() runs the edit
  // before it returns. Each one targets another place in the section, so the paths in the messages
  // are checked too.
  const auto font = [](const Json& name) { return edited([&](Json& s) { s["dark"]["fonts"]["code"] = name; }); };
  // The type of the number counts, not only its value: 50.0 and 1e2 are whole numbers within the
  // range, but JSON holds them as floating-point values, and they are refused like 50.5.
  const auto contrast = [](const Json& value) { return edited([&](Json& s) { s["light"]["contrast"] = value; }); };
  // The rows made with this set the length of an id at 1 to 128 and refuse a leading hyphen, a
  // space and a letter outside ASCII.
  const auto id = [](const Json& value) { return edited([&](Json& s) { s["codeThemeIds"]["dark"] = value; }); };
  const std::string font_fault =
      kInvalid + "morvaTheme.dark.fonts.code must be null or a non-empty string up to 240 characters";
  const std::string contrast_fault = kInvalid + "morvaTheme.light.contrast must be an integer from 0 to 100";
  const std::string id_fault = kInvalid + "morvaTheme.codeThemeIds.dark must be a valid Morva code theme id";
  // The font limit is counted in bytes. This character takes three in UTF-8, so 80 of them make
  // 240 bytes and pass, while 81 make 243 and are refused.
  std::string three_byte_80, three_byte_81;
  for (int i = 0; i < 80; ++i) three_byte_80 += "字";
  three_byte_81 = three_byte_80 + "字";
  // Accepted and refused values stand next to each other at each limit: contrast 100 and 101,
  // fonts of 240 and 241 letters, ids of 128 and 129. For the floor, one step of green decides:
  // #6F7A6F on white is refused and #6F796F passes.
  return {
      {"whole section", section(), true, ""},
      {"not an object", Json::array(), false, "morvaTheme must be an object"},
      {"ids missing, required", edited([](Json& s) { s.erase("codeThemeIds"); }), true,
       kInvalid + "morvaTheme.codeThemeIds must be an object"},
      {"ids missing, optional", edited([](Json& s) { s.erase("codeThemeIds"); }), false, ""},
      {"ids null, optional", edited([](Json& s) { s["codeThemeIds"] = nullptr; }), false, ""},
      {"only the dark id, optional", edited([](Json& s) { s["codeThemeIds"].erase("light"); }), false,
       kInvalid + "morvaTheme.codeThemeIds.light must be a valid Morva code theme id"},
      {"appearance Dark", edited([](Json& s) { s["appearanceTheme"] = "Dark"; }), true,
       kInvalid + "morvaTheme.appearanceTheme must be dark, light, or system"},
      {"appearance auto", edited([](Json& s) { s["appearanceTheme"] = "auto"; }), true,
       kInvalid + "morvaTheme.appearanceTheme must be dark, light, or system"},
      {"appearance missing", edited([](Json& s) { s.erase("appearanceTheme"); }), true,
       kInvalid + "morvaTheme.appearanceTheme must be dark, light, or system"},
      {"several faults, one message in check order", edited([](Json& s) {
         // The edits run from the last checked member towards the first, so the expected message
         // can only come from the validator's own order, not from the order of the changes.
         s["codeThemeIds"]["light"] = "";
         // A variant that is not an object yields one fault for itself and none for the members it
         // lacks; the same holds for the erased fonts below.
         s["light"] = nullptr;
         s["dark"]["opaqueWindows"] = "yes";
         // The short form of a colour is refused: six digits are required after the sign.
         s["dark"]["accent"] = "#abc";
         s["dark"]["semanticColors"]["skill"] = "123456";
         s["dark"].erase("fonts");
         // A value of the wrong type gets the same message as an unknown word.
         s["appearanceTheme"] = 1;
       }),
       true,
       kInvalid + "morvaTheme.appearanceTheme must be dark, light, or system; morvaTheme.dark.accent must be #RRGGBB; "
                  "morvaTheme.dark.opaqueWindows must be a boolean; morvaTheme.dark.fonts must be an object; "
                  "morvaTheme.dark.semanticColors.skill must be #RRGGBB; morvaTheme.light must be an object; "
                  "morvaTheme.codeThemeIds.light must be a valid Morva code theme id"},
      {"variant a text", edited([](Json& s) { s["dark"] = "dark"; }), true,
       kInvalid + "morvaTheme.dark must be an object"},
      {"semantic colours missing", edited([](Json& s) { s["dark"].erase("semanticColors"); }), true,
       kInvalid + "morvaTheme.dark.semanticColors must be an object"},
      // Colours.
      {"colour #GGGGGG", edited([](Json& s) { s["dark"]["accent"] = "#GGGGGG"; }), true,
       kInvalid + "morvaTheme.dark.accent must be #RRGGBB"},
      {"colour without sign", edited([](Json& s) { s["dark"]["accent"] = "a1b2c3"; }), true,
       kInvalid + "morvaTheme.dark.accent must be #RRGGBB"},
      {"colour of 7 bytes without sign", edited([](Json& s) { s["dark"]["accent"] = "0a1b2c3"; }), true,
       kInvalid + "morvaTheme.dark.accent must be #RRGGBB"},
      // An invalid ink skips the floor.
      {"bad ink skips the floor", edited([](Json& s) { s["light"]["ink"] = "#FFFFF"; }), true,
       kInvalid + "morvaTheme.light.ink must be #RRGGBB"},
      // Contrast level.
      {"contrast 0", contrast(0), true, ""},
      {"contrast 100", contrast(100), true, ""},
      {"contrast 101", contrast(101), true, contrast_fault},
      {"contrast -1", contrast(-1), true, contrast_fault},
      {"contrast 50.5", contrast(50.5), true, contrast_fault},
      {"contrast 50.0", contrast(50.0), true, contrast_fault},
      {"contrast 1e2", edited([](Json& s) { s["light"]["contrast"] = Json::parse("1e2"); }), true, contrast_fault},
      {"contrast as text", contrast("50"), true, contrast_fault},
      // Fonts.
      {"fonts empty", edited([](Json& s) { s["dark"]["fonts"] = Json::object(); }), true, ""},
      {"font empty", font(""), true, font_fault},
      {"font blank", font("   "), true, font_fault},
      {"font of 240 letters", font(std::string(240, 'f')), true, ""},
      {"font of 241 letters", font(std::string(241, 'f')), true, font_fault},
      {"font of 240 bytes in 80 characters", font(three_byte_80), true, ""},
      {"font of 243 bytes", font(three_byte_81), true, font_fault},
      {"font a number", font(3), true, font_fault},
      // Code theme ids.
      {"id of one letter", id("x"), true, ""},
      {"id empty", id(""), true, id_fault},
      {"id leading hyphen", id("-dark"), true, id_fault},
      {"id with a space", id("dark plus"), true, id_fault},
      {"id not ASCII", id("därk"), true, id_fault},
      {"id of 128", id(std::string(128, 'i')), true, ""},
      {"id of 129", id(std::string(129, 'i')), true, id_fault},
      // The contrast floor.
      {"ratio 4.478 below 4.5", edited([](Json& s) { s["light"] = variant("#6F7A6F", "#FFFFFF"); }), true,
       kInvalid + "morvaTheme.light ink/surface contrast 4.48:1 is below 4.5:1"},
      {"ratio 4.525 passes", edited([](Json& s) { s["light"] = variant("#6F796F", "#FFFFFF"); }), true, ""},
      {"equal colours 1.00", edited([](Json& s) { s["dark"] = variant("#777777", "#777777"); }), true,
       kInvalid + "morvaTheme.dark ink/surface contrast 1.00:1 is below 4.5:1"},
      {"floor with other faults of the variant", edited([](Json& s) {
         // Replaces the whole variant, so it must come before the contrast is set, or that change
         // would be lost. Equal valid colours give 1.00, and the floor's fault follows those of
         // the members.
         s["dark"] = variant("#FFFFFF", "#FFFFFF");
         s["dark"]["contrast"] = 200;
       }),
       true,
       kInvalid + "morvaTheme.dark.contrast must be an integer from 0 to 100; "
                  "morvaTheme.dark ink/surface contrast 1.00:1 is below 4.5:1"},
  };
}

// Runs every row with a floor of 4.5, the number that the floor messages quote.
TEST(ValidateMorvaThemeSection, Table) {
  for (const SectionRow& row : section_rows()) {
    SCOPED_TRACE(row.name);
    const auto validated = validate_morva_theme_section(row.section, 4.5, row.require_ids);
    if (row.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // successful result.
      EXPECT_TRUE(validated) << validated.error().text;
    } else {
      // ASSERT leaves the test here, because the lines below read error(), which exists only on
      // failure.
      ASSERT_FALSE(validated);
      EXPECT_EQ(validated.error().kind, ThemeEngineError::Kind::Package);
      EXPECT_EQ(validated.error().text, row.error);
    }
  }
}

// Validation checks but does not normalise: colours keep their mixed case and a font name keeps
// its outer blanks, although a name of blanks alone is refused.
TEST(ValidateMorvaThemeSection, KeepsValuesAsWritten) {
  Json s = section();
  s["dark"]["fonts"]["ui"] = " Fira Code ";
  const auto validated = validate_morva_theme_section(s, 4.5, true);
  ASSERT_TRUE(validated) << validated.error().text;
  EXPECT_EQ(validated->appearance, AppearanceTheme::System);
  EXPECT_EQ(validated->dark.accent, "#a1B2c3");
  // The order is code, then ui: the null code font becomes an empty optional.
  EXPECT_EQ(validated->dark.fonts, (VariantFonts{std::nullopt, " Fira Code "}));
  EXPECT_EQ(validated->light.semantic_colors, (SemanticColors{"#00ff00", "#FF0000", "#123456"}));
  EXPECT_EQ(validated->code_theme_ids, (CodeThemeIds{"Dark-Plus_2.0", "l"}));

  s["codeThemeIds"].erase("light");
  s.erase("codeThemeIds");
  const auto without = validate_morva_theme_section(s, 4.5, false);
  ASSERT_TRUE(without);
  // Absent ids give an empty optional, not a pair of empty texts. The share strings depend on
  // telling these apart.
  EXPECT_FALSE(without->code_theme_ids);
}

// Ratios are compared as text with two decimals, so small floating-point errors do not matter. The
// ratio runs from 1 for equal colours to 21 for black and white, and the case of hex digits makes
// no difference.
TEST(ContrastRatio, EndsAndSymmetry) {
  EXPECT_EQ(fmt::format("{:.2f}", contrast_ratio("#000000", "#FFFFFF")), "21.00");
  EXPECT_EQ(fmt::format("{:.2f}", contrast_ratio("#FFFFFF", "#000000")), "21.00");
  EXPECT_EQ(fmt::format("{:.2f}", contrast_ratio("#abcdef", "#ABCDEF")), "1.00");
  // The lighter colour is always divided by the darker one, so the order of the arguments has no
  // effect.
  EXPECT_DOUBLE_EQ(contrast_ratio("#6F7A6F", "#FFFFFF"), contrast_ratio("#FFFFFF", "#6F7A6F"));
  // By the WCAG formula #6F7A6F has a luminance of about 0.1845, and white has 1. That gives (1 +
  // 0.05) / (0.1845 + 0.05), about 4.48, just under the floor.
  EXPECT_LT(contrast_ratio("#6F7A6F", "#FFFFFF"), 4.5);
  EXPECT_GT(contrast_ratio("#6F796F", "#FFFFFF"), 4.5);
}

// Differs from section() in dark only: the code font needs JSON escapes for its quotes and
// backslash but not for its Chinese letters, ui is null and opaqueWindows is false. Light keeps
// the opposite cases, so the two goldens cover both.
MorvaThemeSection golden_section() {
  Json s = section();
  s["dark"]["fonts"] = {{"code", "等宽 \"Mono\"\\"}, {"ui", nullptr}};
  s["dark"]["opaqueWindows"] = false;
  return MUST(validate_morva_theme_section(s, 4.5, true));
}

// Pins the exact bytes: no blanks, the keys of each object in alphabetical order, both fonts
// written even when null. In the raw strings, a backslash is part of the share string itself.
TEST(ShareStrings, GoldenDarkThenLight) {
  const auto shares = share_strings_for_variants(golden_section());
  ASSERT_TRUE(shares) << shares.error().text;
  EXPECT_EQ(shares->first, R"(morva-theme-v1:{"codeThemeId":"Dark-Plus_2.0","theme":{"accent":"#a1B2c3","contrast":60,)"
                           R"("fonts":{"code":"等宽 \"Mono\"\\","ui":null},"ink":"#EEEEEE","opaqueWindows":false,)"
                           R"("semanticColors":{"diffAdded":"#00ff00","diffRemoved":"#FF0000","skill":"#123456"},)"
                           R"("surface":"#101010"},"variant":"dark"})");
  EXPECT_EQ(shares->second, R"(morva-theme-v1:{"codeThemeId":"l","theme":{"accent":"#a1B2c3","contrast":60,)"
                            R"("fonts":{"code":null,"ui":"Noto Sans"},"ink":"#111111","opaqueWindows":true,)"
                            R"("semanticColors":{"diffAdded":"#00ff00","diffRemoved":"#FF0000","skill":"#123456"},)"
                            R"("surface":"#FFFFFF"},"variant":"light"})");
  // The object of live writes reads as the share string's theme.
  EXPECT_NE(shares->second.find(morva::json::compact(share_theme_to_json(golden_section().light))), std::string::npos);
  // Reading back must undo the escapes and restore null fonts, so the result equals the typed
  // theme it was written from.
  const auto read = parse_share_string(shares->first, ThemeVariant::Dark);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->theme, golden_section().dark);
}

TEST(ShareStrings, ControlCharactersEscapedTheStandardWay) {
  MorvaThemeSection s = golden_section();
  // Set after validation, straight on the typed section. The length of 10 counts eight single
  // bytes and the two bytes of "é".
  s.dark.fonts.code = std::string("a\b\t\n\f\r\x01/é", 10);
  const auto share = share_string_for_variant(s, ThemeVariant::Dark);
  ASSERT_TRUE(share) << share.error().text;
  EXPECT_NE(share->find(R"("code":"a\b\t\n\f\r\u0001/é")"), std::string::npos) << *share;
}

// A section without ids may be valid, yet it cannot be shared, since each share string carries the
// id of its variant.
TEST(ShareStrings, NeedCodeThemeIds) {
  Json s = section();
  s.erase("codeThemeIds");
  const auto section_without = MUST(validate_morva_theme_section(s, 4.5, false));
  const auto shares = share_strings_for_variants(section_without);
  ASSERT_FALSE(shares);
  EXPECT_EQ(shares.error().to_string(),
            "theme package: ThemePackageMissingNativeCodeThemeIds: 包缺少 morvaTheme.codeThemeIds");
}

// Text that is not UTF-8 cannot be written as it is: the read-back tells.
TEST(ShareStrings, RoundTripMismatchIsRefused) {
  MorvaThemeSection s = golden_section();
  // The byte FF occurs in no valid UTF-8 text. Only light is spoiled, so the error must name
  // light, and the call returns no strings at all, not even the good dark one.
  s.light.fonts.ui = "bad \xFF";
  const auto shares = share_strings_for_variants(s);
  ASSERT_FALSE(shares);
  EXPECT_EQ(shares.error().text, "share round-trip mismatch for light");
}

struct ParseRow {
  const char* name;
  std::string text;
  // The variant the caller asks for, which the text must match.
  ThemeVariant expected;
  std::string error;  // empty: read; ending in ": " compared as a prefix
};

std::vector<ParseRow> parse_rows() {
  // Only the shape is right here: the colours are not #RRGGBB and the contrast is over 100. The
  // parser must take it, as those rules belong to the validator.
  const std::string body =
      R"({"codeThemeId":"c","theme":{"accent":"x","contrast":200,"fonts":{},"ink":"y","opaqueWindows":true,)"
      R"("semanticColors":{"diffAdded":"a","diffRemoved":"b","skill":"c"},"surface":"z"},"variant":"light"})";
  // Replaces the first occurrence of `from`, which must be in the body: otherwise find gives npos
  // and replace throws std::out_of_range.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = body;
    text.replace(text.find(from), from.size(), to);
    return "morva-theme-v1:" + text;
  };
  // A contrast of 200 is read but 256 is refused. A repeated key is an error only if the format
  // lists it, so a double "ink" fails and a double "x" is ignored.
  return {
      {"white space around and inside", " \n morva-theme-v1: " + body.substr(0, 1) + " " + body.substr(1) + "\t ",
       ThemeVariant::Light, ""},
      {"contrast 200 read, fonts default", "morva-theme-v1:" + body, ThemeVariant::Light, ""},
      {"keys in any order",
       R"(morva-theme-v1:{"variant":"light","theme":{"surface":"z","semanticColors":{"skill":"c","diffRemoved":"b",)"
       R"("diffAdded":"a"},"opaqueWindows":true,"ink":"y","fonts":{},"contrast":200,"accent":"x"},"codeThemeId":"c"})",
       ThemeVariant::Light, ""},
      {"prefix in capitals", "MORVA-THEME-V1:" + body, ThemeVariant::Light, "share string prefix mismatch"},
      {"prefix alone short", "morva-theme-v1", ThemeVariant::Light, "share string prefix mismatch"},
      {"trailing character", "morva-theme-v1:" + body + "x", ThemeVariant::Light, "share parse: "},
      {"contrast 256", with(":200", ":256"), ThemeVariant::Light, "share parse: "},
      {"variant missing", with(R"(,"variant":"light")", ""), ThemeVariant::Light,
       "share parse: missing field `variant`"},
      {"variant unknown", with(R"("variant":"light")", R"("variant":"dim")"), ThemeVariant::Light, "share parse: "},
      {"listed key twice", with(R"("ink":"y")", R"("ink":"y","ink":"w")"), ThemeVariant::Light, "share parse: "},
      {"unlisted key twice", with(R"("ink":"y")", R"("ink":"y","x":1,"x":2)"), ThemeVariant::Light, ""},
      {"semantic colour missing", with(R"("skill":"c")", R"("other":"c")"), ThemeVariant::Light,
       "share parse: missing field `skill`"},
      {"read as the other variant", "morva-theme-v1:" + body, ThemeVariant::Dark, "share variant mismatch"},
      {"empty code theme id", with(R"("codeThemeId":"c")", R"("codeThemeId":"")"), ThemeVariant::Light,
       "share codeThemeId invalid"},
  };
}

// The accepted rows differ in layout, key order or extra keys only, so one set of expected values
// serves them all.
TEST(ParseShareString, Table) {
  for (const ParseRow& row : parse_rows()) {
    SCOPED_TRACE(row.name);
    const auto read = parse_share_string(row.text, row.expected);
    if (row.error.empty()) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(read->code_theme_id, "c");
      EXPECT_EQ(read->theme.contrast, 200);
      // An empty fonts object reads as both fonts absent.
      EXPECT_EQ(read->theme.fonts, VariantFonts{});
      continue;
    }
    ASSERT_FALSE(read);
    // For these rows only the start of the message is fixed; what follows it is left open.
    if (row.error.ends_with(": "))
      EXPECT_EQ(read.error().text.substr(0, row.error.size()), row.error) << read.error().text;
    else
      EXPECT_EQ(read.error().text, row.error);
  }
}

}  // namespace
}  // namespace morva_theme_engine
