/*
 * Checks the plan that edits config.toml by its five units, three top-level keys and two tables,
 * and leaves the other lines alone. A plan is built from a theme or from a snapshot of the
 * renderer's settings, holds a set, remove or keep for each unit, and is then applied to the text.
 * Most cases compare the whole resulting text; others parse it again with toml++ or read the units
 * back. Units that cannot be found unambiguously make the edit fail with no text returned.
 */
#include "engines/theme/native/plan.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "tests/support/native_configs.hpp"

namespace morva_theme_engine {
namespace {

using morva::json::Json;
using morva::testing::crlf;
using morva::testing::kSampleDark;
using morva::testing::kSampleKeys;
using morva::testing::kSampleLight;
using morva::testing::parsed_toml;
using morva::testing::sample_section;

// The keys, then both tables, each after one blank line.
std::string keys_and_tables(std::string_view before_keys = {}) {
  // The text passed in must end with its own line break, as the keys follow it directly.
  return fmt::format("{}{}\n\n{}\n\n{}\n", before_keys, kSampleKeys, kSampleDark, kSampleLight);
}

// The result of the conversion is dereferenced unchecked, so the settings passed here must have
// the shape of a snapshot.
NativePlan snapshot_plan(const Json& settings) {
  return native_plan_from_snapshot(*morva::json::from_json<NativeSettingsSnapshot>(settings));
}

struct EditCase {
  std::string name;
  std::string text;
  NativePlan plan;
  std::string expected;
};

// Each case is applied twice and compared as whole text, so a stray blank line or a moved key
// shows up as well as a lost one.
TEST(ApplyNativePlan, RewritesOnlyTheManagedLines) {
  const NativePlan theme = native_plan_from_theme(sample_section());
  const NativePlan theme_without_ids = native_plan_from_theme(sample_section(false));
  // A snapshot with no settings asks for the removal of all five units, since an absent setting
  // means the renderer held none.
  const NativePlan remove_all = snapshot_plan(Json::object());
  // A sub-table apart from its parent still belongs to the parent's unit.
  const std::string dark_fonts = "[desktop.appearanceDarkChromeTheme.fonts]\nui = \"Old\"\n";
  // Missing keys go after the last top-level line, ahead of the first table, because a key placed
  // after a header would belong to that table. Tables go to the end of the text, one blank line
  // apart. So "model = 1" followed by [features] becomes model, the three keys, [features], the
  // dark table and the light table. A key already present is replaced where it stands, and its
  // indentation and comment go with the old line.
  const EditCase cases[] = {
      {"empty text", "", theme, keys_and_tables()},
      {"keys after the last top-level line, before the blank line of the first table",
       "model = \"x\"\n\n[features]\nfoo = true\n", theme,
       fmt::format("model = \"x\"\n{}\n\n[features]\nfoo = true\n\n{}\n\n{}\n", kSampleKeys, kSampleDark,
                   kSampleLight)},
      {"a key present keeps its place, indented and commented as it was replaced",
       "  appearanceTheme = 'dark' # mine\nmodel = 1\n", theme,
       fmt::format("appearanceTheme = \"system\"\nmodel = 1\nappearanceDarkCodeThemeId = \"one-dark\"\n"
                   "appearanceLightCodeThemeId = \"one-light\"\n\n{}\n\n{}\n",
                   kSampleDark, kSampleLight)},
      {"a key inside a table is neither read nor replaced", "[features]\nappearanceTheme = \"dark\"\n", theme,
       fmt::format("{}\n\n[features]\nappearanceTheme = \"dark\"\n\n{}\n\n{}\n", kSampleKeys, kSampleDark,
                   kSampleLight)},
      {"a commented-out key stays", "# appearanceTheme = \"dark\"\n", theme,
       keys_and_tables("# appearanceTheme = \"dark\"\n")},
      {"the dark table and its fonts elsewhere are removed and written together at the end",
       "[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\"\n\n[other]\nx = 1\n\n" + dark_fonts, theme,
       fmt::format("{}\n\n[other]\nx = 1\n\n{}\n\n{}\n", kSampleKeys, kSampleDark, kSampleLight)},
      {"without code theme ids the ids in the file stay",
       "appearanceDarkCodeThemeId = \"mine\"\nappearanceLightCodeThemeId = \"mine-too\"\n", theme_without_ids,
       fmt::format("appearanceDarkCodeThemeId = \"mine\"\nappearanceLightCodeThemeId = \"mine-too\"\n"
                   "appearanceTheme = \"system\"\n\n{}\n\n{}\n",
                   kSampleDark, kSampleLight)},
      {"a CR LF text keeps CR LF on every line, new ones included", "model = 1\r\n\r\n[features]\r\nfoo = true\r\n",
       theme,
       crlf(fmt::format("model = 1\n{}\n\n[features]\nfoo = true\n\n{}\n\n{}\n", kSampleKeys, kSampleDark,
                        kSampleLight))},
      {"a CR LF text whose top-level region is emptied leaves no lone CR before the first header",
       "appearanceTheme = \"dark\"\r\n\r\n[features]\r\nx = 1\r\n", remove_all, "[features]\r\nx = 1\r\n"},
      {"a last line ending with a CR but no LF makes a CR LF text, as applying again finds it", "model = 1\r", theme,
       crlf(fmt::format("model = 1\n{}\n\n{}\n\n{}\n", kSampleKeys, kSampleDark, kSampleLight))},
      {"a header and a key line inside a multi-line string are text",
       "notes = \"\"\"\n[x]\nappearanceTheme = \"evil\"\n\"\"\"\n", theme,
       keys_and_tables("notes = \"\"\"\n[x]\nappearanceTheme = \"evil\"\n\"\"\"\n")},
      {"a line that looks like a header inside a multi-line array is text",
       "paths = [\n  [1, 2],\n  ['''[desktop.appearanceDarkChromeTheme]'''],\n]\n", theme,
       keys_and_tables("paths = [\n  [1, 2],\n  ['''[desktop.appearanceDarkChromeTheme]'''],\n]\n")},
      {"a managed key with a multi-line value is replaced whole", "appearanceTheme = '''\ndark'''\nmodel = 1\n", theme,
       fmt::format("appearanceTheme = \"system\"\nmodel = 1\nappearanceDarkCodeThemeId = \"one-dark\"\n"
                   "appearanceLightCodeThemeId = \"one-light\"\n\n{}\n\n{}\n",
                   kSampleDark, kSampleLight)},
      {"a multi-line value inside a managed table goes with it",
       "[desktop.appearanceLightChromeTheme]\nnote = \"\"\"\n[y]\n\"\"\"\n[z]\nk = 1\n", remove_all, "[z]\nk = 1\n"},
      {"a snapshot with nothing removes all five units",
       fmt::format("model = 1\n{}\n\n{}\n\n{}\n", kSampleKeys, kSampleDark, kSampleLight), remove_all, "model = 1\n"},
      {"keep changes nothing but the final line break", "model = 1\n\n\n",
       NativePlan{KeepUnit{}, KeepUnit{}, KeepUnit{}, KeepUnit{}, KeepUnit{}}, "model = 1\n"},
      // Texts toml++ refuses are read by the line rules alone.
      {"a lone \"[\" line", "model = 1\n[\nx = 2\n", theme,
       fmt::format("model = 1\n{}\n\n[\nx = 2\n\n{}\n\n{}\n", kSampleKeys, kSampleDark, kSampleLight)},
      {"\"[.]\"", "[.]\n", theme, fmt::format("{}\n\n[.]\n\n{}\n\n{}\n", kSampleKeys, kSampleDark, kSampleLight)},
      {"\"[..]\"", "[..]\n", theme, fmt::format("{}\n\n[..]\n\n{}\n\n{}\n", kSampleKeys, kSampleDark, kSampleLight)},
      {"\"[!]\"", "[!]\n", theme, fmt::format("{}\n\n[!]\n\n{}\n\n{}\n", kSampleKeys, kSampleDark, kSampleLight)},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto once = apply_native_plan(c.text, c.plan);
    ASSERT_TRUE(once) << once.error().to_string();
    EXPECT_EQ(*once, c.expected);
    // Applying a plan to its own output must find the units just written and replace them without
    // moving anything or adding blank lines.
    const auto twice = apply_native_plan(*once, c.plan);
    ASSERT_TRUE(twice) << twice.error().to_string();
    EXPECT_EQ(*twice, *once) << "applying twice differs from once";
    // Some rows are not valid TOML to begin with, so the result has to parse only when the input
    // did.
    if (parsed_toml(c.text)) {
      EXPECT_TRUE(parsed_toml(*once)) << "the rewrite of a valid text does not parse";
    }
    // An LF text must not gain a CR. The second condition leaves out the row ending in a lone CR,
    // which contains no CR LF pair and yet is treated as a CR LF text.
    if (c.text.find("\r\n") == std::string::npos && !c.text.ends_with('\r')) {
      EXPECT_EQ(once->find('\r'), std::string::npos);
    }
  }
}

// A refusal returns an error in place of a text, so a caller has nothing half-edited to write.
TEST(ApplyNativePlan, RefusesWhatItCannotFindUnambiguously) {
  const NativePlan theme = native_plan_from_theme(sample_section());
  const std::string changed(kUnmanagedContentChanged);
  // The first three rows are repeats that the line rules see, including a header with blanks
  // inside its brackets, and the message names the unit. The other rows hold a quoted key, a
  // dotted key, a header with blanks around its dot and a desktop that is no table; they come back
  // as unmanaged content changed.
  const std::pair<std::string, std::string> cases[] = {
      {"appearanceTheme = \"dark\"\n  appearanceTheme=\"light\"\n",
       "受管键 appearanceTheme 在 config.toml 顶层出现 2 次，无法安全归并"},
      {"[desktop.appearanceLightChromeTheme]\n[x]\n[ desktop.appearanceLightChromeTheme ]\n",
       "受管 section [desktop.appearanceLightChromeTheme] 重复出现，无法安全归并"},
      {"[desktop.appearanceDarkChromeTheme.fonts]\n[desktop.appearanceDarkChromeTheme.fonts]\n",
       "受管 section [desktop.appearanceDarkChromeTheme.fonts] 重复出现，无法安全归并"},
      // Set in forms the line rules do not see: rewriting would break the
      // file, and is refused.
      {"\"appearanceTheme\" = \"dark\"\n", changed},
      {"[desktop]\nappearanceDarkChromeTheme.accent = \"#000000\"\n", changed},
      {"[desktop . appearanceLightChromeTheme]\naccent = \"#000000\"\n", changed},
      {"desktop = 1\n", changed},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto applied = apply_native_plan(text, theme);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), ThemeEngineError::native(message));
  }
}

// Checks the literal that is written and then the parsed file, so quoting that looks right but
// reads back differently would fail.
TEST(ApplyNativePlan, WritesHostileFontNamesSoThatTheyReadBackUnchanged) {
  const std::pair<std::string, std::string> fonts[] = {
      {"Fira \"Retina\"", "'Fira \"Retina\"'"},
      {R"(C:\Fonts\x.ttf)", R"("C:\\Fonts\\x.ttf")"},
      {"both \" and '", R"("both \" and '")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"\"\n[desktop.evil]\nk = 1", R"("\"\n[desktop.evil]\nk = 1")"},
      {"x\" ]\nappearanceTheme = \"dark", R"("x\" ]\nappearanceTheme = \"dark")"},
      {"tab\tinside", "\"tab\tinside\""},
      {"bell\x07", R"("bell\u0007")"},
      {"''' triple", "\"''' triple\""},
      {"中文字体 ✓", "\"中文字体 ✓\""},
  };
  for (const auto& [font, written] : fonts) {
    SCOPED_TRACE(font);
    EXPECT_EQ(quote_toml_string(font), written);
    MorvaThemeSection section = sample_section();
    // Uses the name for both font settings, so each of the two lines is tested with it.
    section.dark.fonts = {font, font};
    const auto text = apply_native_plan("", native_plan_from_theme(section));
    ASSERT_TRUE(text) << text.error().to_string();
    const auto doc = parsed_toml(*text);
    ASSERT_TRUE(doc) << *text;
    const auto fonts_table = (*doc)["desktop"]["appearanceDarkChromeTheme"]["fonts"];
    EXPECT_EQ(fonts_table["code"].value<std::string>(), font);
    EXPECT_EQ(fonts_table["ui"].value<std::string>(), font);
    // The four entries are the three managed keys and the desktop table. A name that broke out of
    // its string could add a fifth.
    EXPECT_EQ(doc->size(), 4u) << "a font name added keys or tables";
    // The unit reads back as the table that was written.
    const auto units = read_native_units(*text);
    ASSERT_TRUE(units);
    // Index 3 is the dark table. The comparison is on text, so the unit must come back exactly as
    // the builder made it, sub-tables included.
    EXPECT_EQ((*units)[3], chrome_table_from_theme("appearanceDarkChromeTheme", section.dark));
  }
}

// Compares the plan unit by unit before applying it, which shows what is written for a value and
// what is dropped.
TEST(NativePlanFromSnapshot, RestoresWhatTheRendererHolds) {
  // The input mixes usable values with ones that have no place in the file: a null, an unknown
  // nested object, a fonts object holding only nulls, an array among the colours and a number as a
  // code theme id.
  const Json settings = {
      {"appearanceTheme", "light"},
      {"darkChrome",
       {{"surface", "#000000"},
        {"accent", "#123456"},
        {"contrast", 55},
        {"opaqueWindows", false},
        {"ink", nullptr},
        {"extra", {{"ignored", true}}},
        {"fonts", {{"ui", nullptr}, {"code", nullptr}}},
        {"semanticColors",
         {{"skill", "#0000FF"}, {"diffAdded", "#00FF00"}, {"weird key", 0.5}, {"x", Json::array()}}}}},
      {"lightChrome", nullptr},
      {"darkCodeId", 7},
      {"lightCodeId", "paper"}};
  const NativePlan plan = snapshot_plan(settings);
  // The units stand in a fixed order: appearanceTheme, dark id, light id, dark table, light table.
  // This is not the order in which the hot settings are written.
  EXPECT_EQ(plan[0], UnitChange(SetUnit{"appearanceTheme = \"light\""}));
  // The id was the number 7. An id that is no string is not written, and the unit is removed.
  EXPECT_EQ(plan[1], UnitChange(RemoveUnit{}));
  EXPECT_EQ(plan[2], UnitChange(SetUnit{"appearanceLightCodeThemeId = \"paper\""}));
  // The scalar keys come out in alphabetical order whatever order the snapshot lists them in,
  // ahead of the sub-table. ink, extra, fonts and the colour x are gone, no empty fonts header is
  // left behind, and the key with a blank is quoted.
  EXPECT_EQ(plan[3], UnitChange(SetUnit{"[desktop.appearanceDarkChromeTheme]\n"
                                        "accent = \"#123456\"\n"
                                        "contrast = 55\n"
                                        "opaqueWindows = false\n"
                                        "surface = \"#000000\"\n"
                                        "\n"
                                        "[desktop.appearanceDarkChromeTheme.semanticColors]\n"
                                        "diffAdded = \"#00FF00\"\n"
                                        "skill = \"#0000FF\"\n"
                                        "\"weird key\" = 0.5"}));
  // A null table is treated like an absent one.
  EXPECT_EQ(plan[4], UnitChange(RemoveUnit{}));

  // Applied over a themed file: the light table and its sub-tables go.
  const auto text = apply_native_plan(keys_and_tables("model = 1\n"), plan);
  ASSERT_TRUE(text) << text.error().to_string();
  const auto doc = parsed_toml(*text);
  ASSERT_TRUE(doc);
  // The themed file did hold this table, so its absence shows that the plan removed it.
  EXPECT_FALSE((*doc)["desktop"]["appearanceLightChromeTheme"]);
  EXPECT_FALSE((*doc)["appearanceDarkCodeThemeId"]);
  // The quoted key must read back as one key, with its number still a number.
  EXPECT_EQ((*doc)["desktop"]["appearanceDarkChromeTheme"]["semanticColors"]["weird key"].value<double>(), 0.5);
}

// Keys from the renderer need the same care as values, since a raw line break in either would
// start a new line of the file.
TEST(NativePlanFromSnapshot, WritesKeysAndValuesFromOutsideAsTomlThatCannotAddEntries) {
  // The accent tries to close its string and open a table, one font key carries a whole assignment
  // and a header, and another font key is empty, which TOML permits only in quotes.
  const Json settings = {
      {"darkChrome",
       {{"accent", "#000000\"\n[desktop.evil]"}, {"fonts", {{"ui = 1\n[desktop.evil]\nk", "x"}, {"", "empty key"}}}}}};
  const auto text = apply_native_plan("", snapshot_plan(settings));
  ASSERT_TRUE(text) << text.error().to_string();
  const auto doc = parsed_toml(*text);
  ASSERT_TRUE(doc) << *text;
  const auto dark = (*doc)["desktop"]["appearanceDarkChromeTheme"];
  EXPECT_EQ(dark["accent"].value<std::string>(), "#000000\"\n[desktop.evil]");
  // The whole text, line breaks included, is a single key of the fonts table.
  EXPECT_EQ(dark["fonts"]["ui = 1\n[desktop.evil]\nk"].value<std::string>(), "x");
  EXPECT_EQ(dark["fonts"][""].value<std::string>(), "empty key");
  // Had a line break been written raw, the header after it could have created this table.
  EXPECT_FALSE((*doc)["desktop"]["evil"]);
}

// The values returned are pieces of the file's own text and not parsed settings, so comments and
// spacing are still there.
TEST(ReadNativeUnits, ReadsEachUnitAsWritten) {
  // A CR LF text in which the dark unit is split in two, its fonts ahead of the table itself and
  // an unmanaged table between them.
  const std::string text =
      "\tappearanceTheme = \"dark\"  # by hand\r\n"
      "appearanceLightCodeThemeId=\"paper\"\r\n"
      "[desktop.appearanceDarkChromeTheme.fonts]\r\n"
      "ui = \"A\"\r\n"
      "\r\n"
      "[other]\r\n"
      "[desktop.appearanceDarkChromeTheme]\r\n"
      "accent = \"#000000\"\r\n";
  const auto units = read_native_units(text);
  ASSERT_TRUE(units) << units.error().to_string();
  // The whole line, with its tab and its comment but without the CR.
  EXPECT_EQ((*units)[0], "\tappearanceTheme = \"dark\"  # by hand");
  // A unit the file does not have is nullopt, not an empty string.
  EXPECT_EQ((*units)[1], std::nullopt);
  EXPECT_EQ((*units)[2], "appearanceLightCodeThemeId=\"paper\"");
  // The two parts are joined in the order of the file with one blank line between them, [other] is
  // left out, and the line breaks come back as LF. The blank line that followed ui is not doubled.
  EXPECT_EQ((*units)[3],
            "[desktop.appearanceDarkChromeTheme.fonts]\nui = \"A\"\n\n[desktop.appearanceDarkChromeTheme]\naccent = "
            "\"#000000\"");
  EXPECT_EQ((*units)[4], std::nullopt);
}

}  // namespace
}  // namespace morva_theme_engine
