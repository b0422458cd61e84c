// Native hot apply on the host side: the adapter a version hint prefers,
// the scripts as they are filled, the answers as they are read, and the
// setting lists of a theme and of a snapshot. The scripts themselves run
// in Chromium (browser/hot_test.cpp).
#include "engines/theme/native/hot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/native_configs.hpp"

namespace morva_theme_engine {
namespace {

using morva::json::Json;
using morva::testing::sample_section;

// Writes the list as an array of pairs and not as an object, so that the order of the entries is
// part of the comparison.
std::string compact(const SettingList& list) {
  Json array = Json::array();
  for (const auto& [key, value] : list) array.push_back(Json::array({key, value}));
  return morva::json::compact(array);
}

// Only the second number of the hint decides: 707 to 714 prefer the 26.707 adapter, and anything
// else, a missing or unreadable hint included, prefers 26.715.
TEST(PreferredSettingsAdapter, FollowsTheInstalledMinorVersion) {
  // The first number is ignored, so 27.708 counts as 708, and so is a third, so 26.714.2 counts as
  // 714. White space around the hint is dropped, U+3000 included. A plus sign and leading zeros
  // are accepted, while a minus sign, a letter among the digits or no digits at all give the
  // default, as does a number too large for 32 bits.
  const struct {
    std::optional<std::string> hint;
    std::string_view adapter;
  } cases[] = {
      {"26.707", kAdapter707},
      {"26.714.2", kAdapter707},
      {"26.+708", kAdapter707},
      {"26.710.3", kAdapter707},
      {" 26.714 ", kAdapter707},
      {"\u300026.709\u3000", kAdapter707},
      {"27.708", kAdapter707},
      {"26.706", kAdapter715},
      {"26.715", kAdapter715},
      {"26.715.0", kAdapter715},
      {"26", kAdapter715},
      {"26.", kAdapter715},
      {"26.-708", kAdapter715},
      {"26.+", kAdapter715},
      {"26.7a9", kAdapter715},
      {"26.4294967296", kAdapter715},
      {"26.99999999999", kAdapter715},
      {"26.0707", kAdapter707},
      {"", kAdapter715},
      {std::nullopt, kAdapter715},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(preferred_settings_adapter(row.hint), row.adapter) << row.hint.value_or("(none)");
    const std::string script = settings_probe_script(row.hint);
    // The placeholder must be gone from the filled script, and the check below finds the adapter
    // in its place as a quoted literal.
    EXPECT_EQ(script.find(kPreferredAdapterPlaceholder), std::string::npos);
    EXPECT_NE(script.find("const preferred = \"" + std::string(row.adapter) + "\""), std::string::npos);
  }
}

TEST(SettingsScripts, CarryTheirListsAsLiterals) {
  // Makes sure the template does hold the placeholder; otherwise its absence after filling would
  // prove nothing.
  EXPECT_NE(SETTINGS_PROBE_SCRIPT.find(kPreferredAdapterPlaceholder), std::string_view::npos);
  // The read script lists the five keys with appearanceTheme first, unlike the write order, where
  // it comes last.
  const std::string read = settings_read_script();
  EXPECT_NE(read.find(R"(["appearanceTheme","appearanceDarkChromeTheme","appearanceLightChromeTheme",)"
                      R"("appearanceDarkCodeThemeId","appearanceLightCodeThemeId"])"),
            std::string::npos);
  EXPECT_EQ(read.find(kSettingKeysPlaceholder), std::string::npos);
  // A value holding the placeholder's own name is put in once, as it is.
  const SettingList entries = {{"appearanceTheme", Json("__JXO_SETTING_ENTRIES__")}, {"x", Json::object()}};
  const std::string write = settings_write_script(entries);
  // The entries arrive as a JSON literal of pairs, so the script can go through them in the order
  // of the list. A second round of replacement would have expanded the first value again.
  EXPECT_NE(write.find(R"(const entries = [["appearanceTheme","__JXO_SETTING_ENTRIES__"],["x",{}]];)"),
            std::string::npos);
}

TEST(SettingLists, ThemePlanAndSnapshotInTheWriteOrder) {
  // The expected tables are built with the same conversion as the plan uses, so this case pins
  // keys, order and ids and not the content of a theme.
  const std::string dark = morva::json::compact(share_theme_to_json(sample_section().dark));
  const std::string light = morva::json::compact(share_theme_to_json(sample_section().light));
  EXPECT_EQ(compact(native_hot_settings_plan(sample_section())),
            "[[\"appearanceDarkChromeTheme\"," + dark + "],[\"appearanceLightChromeTheme\"," + light +
                "],[\"appearanceDarkCodeThemeId\",\"one-dark\"],[\"appearanceLightCodeThemeId\",\"one-light\"],"
                "[\"appearanceTheme\",\"system\"]]");
  // Without code theme ids the plan has three entries. The two ids are left out and not sent as
  // null, because a null would unset what the user has chosen.
  EXPECT_EQ(compact(native_hot_settings_plan(sample_section(false))), "[[\"appearanceDarkChromeTheme\"," + dark +
                                                                          "],[\"appearanceLightChromeTheme\"," + light +
                                                                          "],[\"appearanceTheme\",\"system\"]]");

  // Every setting goes back, an unset one as null, whatever the JSON type
  // of the others.
  NativeSettingsSnapshot only_theme;
  only_theme.appearance_theme = Json("dark");
  EXPECT_EQ(compact(snapshot_to_setting_values(only_theme)),
            R"([["appearanceDarkChromeTheme",null],["appearanceLightChromeTheme",null],)"
            R"(["appearanceDarkCodeThemeId",null],["appearanceLightCodeThemeId",null],["appearanceTheme","dark"]])");
  // Values of unexpected types go back as they were read. A false counts as set and must not turn
  // into null.
  NativeSettingsSnapshot odd;
  odd.dark_chrome = Json::array({1, 2});
  odd.light_code_id = Json(7);
  odd.appearance_theme = Json(false);
  EXPECT_EQ(compact(snapshot_to_setting_values(odd)),
            R"([["appearanceDarkChromeTheme",[1,2]],["appearanceLightChromeTheme",null],)"
            R"(["appearanceDarkCodeThemeId",null],["appearanceLightCodeThemeId",7],["appearanceTheme",false]])");
}

// The reader insists on a real boolean in ok, while error, values, adapter and url may be missing
// or null.
TEST(JsOutcomeReading, AcceptsOnlyABooleanOkAndNoRepeats) {
  const struct {
    std::string text;
    // Text starting with a brace is an outcome that must be accepted; anything else is the message
    // of a refusal, and an empty string stands for a refusal whose message is left open.
    std::string expected;  // the outcome compact, or the reader's message
  } cases[] = {
      {R"({"ok":true})", R"({"ok":true,"error":null,"values":null,"adapter":null,"url":null})"},
      {R"({"ok":false,"error":"x","cached":true,"checked":3})",
       R"({"ok":false,"error":"x","values":null,"adapter":null,"url":null})"},
      {R"({"ok":true,"values":{"a":[1]},"adapter":"26.715","url":"app://-/a.js","error":null})",
       R"({"ok":true,"error":null,"values":{"a":[1]},"adapter":"26.715","url":"app://-/a.js"})"},
      {R"({"values":{}})", "missing field `ok`"},
      {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"ok":null})", "invalid type: null, expected a boolean"},
      {R"({"ok":true,"values":[]})", "invalid type: sequence, expected a map"},
      {R"({"ok":true,"url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"ok":false,"ok":true})", "duplicate field `ok`"},
      {R"({"ok":true,"values":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"(null)", "invalid type: null, expected struct JsOutcome"},
      {R"({"ok":true} x)", ""},
  };
  for (const auto& row : cases) {
    const auto outcome = read_js_outcome(row.text);
    if (row.expected.starts_with("{")) {
      ASSERT_TRUE(outcome) << row.text << ": " << outcome.error();
      // Serialising the outcome again gives the same five fields whatever the input held, with
      // null for those not given. Extra fields such as cached and checked are dropped.
      EXPECT_EQ(morva::json::compact(morva::json::to_json(*outcome)), row.expected) << row.text;
    } else {
      ASSERT_FALSE(outcome) << row.text;
      // This is the row with text after the closing brace, where just the refusal is required.
      if (!row.expected.empty()) {
        EXPECT_EQ(outcome.error(), row.expected) << row.text;
      }
    }
  }
}

}  // namespace
}  // namespace morva_theme_engine
