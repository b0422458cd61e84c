/*
 * Checks the records the theme engine keeps around a change: the native backup, the plan made from
 * it, and the transaction journal. Backups are read from JSON text, built from units and written
 * back, and a plan made from a backup is applied to a themed config so that the whole resulting
 * text can be compared. The journal goes through the general JSON conversion instead, in both
 * directions. Expected texts are spelled out in full, so key order, indentation and error wording
 * are all part of what these tests hold fixed.
 */
#include "engines/theme/native/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/native_configs.hpp"

namespace morva_theme_engine {
namespace {

using morva::testing::kSampleDark;
using morva::testing::sample_section;

// A missing format_version reads as 1, and missing or null optional fields become nullopt. Inside
// top_keys a null is kept as an entry holding nullopt, which differs from having no entry: the
// first means the key was absent when the backup was made, the second that the backup says nothing
// about it.
TEST(NativeBackupReader, ReadsBothFormatsWithTheirDefaults) {
  struct Case {
    std::string name;
    std::string json;
    NativeBackup expected;
  };
  const Case cases[] = {
      {"the current format",
       R"({"format_version":2,"saved_at":"unix:5","source_sha256":"ab","sections":{"desktop.appearanceDarkChromeTheme":"[x]"},)"
       R"("appearance_theme":"appearanceTheme = \"dark\"","top_keys":{"appearanceTheme":"appearanceTheme = \"dark\"","appearanceDarkCodeThemeId":null}})",
       {2,
        "unix:5",
        "ab",
        {{"desktop.appearanceDarkChromeTheme", "[x]"}},
        "appearanceTheme = \"dark\"",
        {{"appearanceTheme", "appearanceTheme = \"dark\""}, {"appearanceDarkCodeThemeId", std::nullopt}}}},
      {"the first format: no version, no top keys, nulls missing",
       R"({"saved_at":"unix:1","sections":{}})",
       {1, "unix:1", std::nullopt, {}, std::nullopt, {}}},
      {"keys of other names ignored, white space after the object",
       " {\"saved_at\":\"s\",\"sections\":{},\"later\":[1,{}],\"source_sha256\":null} \r\n\t",
       {1, "s", std::nullopt, {}, std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = native_backup_from_slice(c.json);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(NativeBackupReader, RefusesWhatIsNoBackup) {
  // Messages are compared in full, including the value that was found. The key inside sections or
  // top_keys is not part of the text: {"a":null} reports just the null and the expected type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"sections":{}})", "missing field `saved_at`"},
      {R"({"saved_at":"s"})", "missing field `sections`"},
      {R"({"saved_at":"s","saved_at":"t","sections":{}})", "duplicate field `saved_at`"},
      {R"([])", "invalid type: sequence, expected struct NativeBackup"},
      {R"("x")", "invalid type: string \"x\", expected struct NativeBackup"},
      {R"({"saved_at":1,"sections":{}})", "invalid type: integer `1`, expected a string"},
      {R"({"saved_at":"s","sections":[]})", "invalid type: sequence, expected a map"},
      {R"({"saved_at":"s","sections":{"a":null}})", "invalid type: null, expected a string"},
      {R"({"saved_at":"s","sections":{},"top_keys":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"saved_at":"s","sections":{},"format_version":-1})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    const auto read = native_backup_from_slice(json);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), message);
  }
  // Text after the closing brace is refused, while the reader test above accepts white space
  // there. Just a fragment of this message is compared, so its remaining wording may change.
  const auto trailing = native_backup_from_slice(R"({"saved_at":"s","sections":{}} x)");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("expected end of input"), std::string::npos) << trailing.error();
}

TEST(NativeBackupWriter, WritesThePrettyFormWithSortedEntriesAndOneLineFeed) {
  // Units 0 and 3 are filled and the others stay empty. The output shows how an empty unit is
  // written: a section becomes an empty string, a top key becomes null.
  NativeUnits units;
  units[0] = "  appearanceTheme = \"dark\" # mine";
  units[3] = std::string(kSampleDark);
  const NativeBackup backup = native_backup_from_units(units, "unix:1700000000", "00ff");
  // The appearanceTheme line appears twice, once as appearance_theme and once inside top_keys,
  // with its indentation and comment intact. The sample section is quoted by the JSON writer
  // itself, so this test does not depend on the sample's content.
  const std::string expected =
      "{\n"
      "  \"format_version\": 2,\n"
      "  \"saved_at\": \"unix:1700000000\",\n"
      "  \"source_sha256\": \"00ff\",\n"
      "  \"sections\": {\n"
      "    \"desktop.appearanceDarkChromeTheme\": " +
      morva::json::compact(std::string(kSampleDark)) +
      ",\n"
      "    \"desktop.appearanceLightChromeTheme\": \"\"\n"
      "  },\n"
      "  \"appearance_theme\": \"  appearanceTheme = \\\"dark\\\" # mine\",\n"
      "  \"top_keys\": {\n"
      "    \"appearanceDarkCodeThemeId\": null,\n"
      "    \"appearanceLightCodeThemeId\": null,\n"
      "    \"appearanceTheme\": \"  appearanceTheme = \\\"dark\\\" # mine\"\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(native_backup_text(backup), expected);
  // Reading the written text back must give an equal record, so the nulls and empty strings above
  // survive the round trip, and the final line feed is accepted.
  EXPECT_EQ(native_backup_from_slice(native_backup_text(backup)), backup);
}

TEST(NativePlanFromBackup, PutsBackWhatWasThereAndRemovesTheRest) {
  // The starting point of each case: a one-line config with the sample theme applied. Whatever
  // differs from it in the result was done by the backup's plan.
  const std::string themed = *apply_native_plan("model = 1\n", native_plan_from_theme(sample_section()));
  struct Case {
    std::string name;
    std::string backup;
    std::string restored;
  };
  // Sections and top keys treat absence differently. A section that is missing, empty or just
  // white space is removed from the config. A top key is removed when its entry is null, but left
  // as the theme set it when there is no entry: in the second case appearanceTheme is put back
  // while "one-dark" and "one-light" stay.
  const Case cases[] = {
      {"a format 2 backup of a file without managed units removes all five",
       R"({"format_version":2,"saved_at":"s","sections":{"desktop.appearanceDarkChromeTheme":"","desktop.appearanceLightChromeTheme":" \n\t"},)"
       R"("top_keys":{"appearanceTheme":null,"appearanceDarkCodeThemeId":null,"appearanceLightCodeThemeId":null}})",
       "model = 1\n"},
      {"an indented line with a comment comes back as it was",
       R"({"format_version":2,"saved_at":"s","sections":{},"top_keys":{"appearanceTheme":"\tappearanceTheme = 'dark' # mine"}})",
       "model = 1\n\tappearanceTheme = 'dark' # mine\nappearanceDarkCodeThemeId = \"one-dark\"\n"
       "appearanceLightCodeThemeId = \"one-light\"\n"},
      {"a format 1 backup restores appearanceTheme only and keeps the code theme ids",
       R"({"saved_at":"s","sections":{"desktop.appearanceDarkChromeTheme":"[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\""},)"
       R"("appearance_theme":"appearanceTheme = \"light\""})",
       "model = 1\nappearanceTheme = \"light\"\nappearanceDarkCodeThemeId = \"one-dark\"\n"
       "appearanceLightCodeThemeId = \"one-light\"\n\n[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\"\n"},
      {"a format 1 backup without appearance_theme keeps the key", R"({"saved_at":"s","sections":{}})",
       "model = 1\nappearanceTheme = \"system\"\nappearanceDarkCodeThemeId = \"one-dark\"\n"
       "appearanceLightCodeThemeId = \"one-light\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto backup = native_backup_from_slice(c.backup);
    ASSERT_TRUE(backup) << backup.error();
    const auto restored = apply_native_plan(themed, native_plan_from_backup(*backup));
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_EQ(*restored, c.restored);
  }
}

TEST(JournalRecord, ReadsAndWritesTheJournalFile) {
  // The fields are filled by position, so their order here must match the struct; the JSON below
  // comes out in the same order. Empty optionals are written as null rather than left out, and the
  // Chinese text is written as it is, not as escapes.
  const Journal journal{1,    "42-7-0",     "apply",  "dusk", TxPhase::MorvaStopped, "unix:9", true, std::nullopt,
                        "ab", std::nullopt, "失败: x"};
  const std::string written = morva::json::pretty(morva::json::to_json(journal));
  EXPECT_EQ(written,
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"txId\": \"42-7-0\",\n"
            "  \"operation\": \"apply\",\n"
            "  \"themeId\": \"dusk\",\n"
            "  \"phase\": \"morva_stopped\",\n"
            "  \"startedAt\": \"unix:9\",\n"
            "  \"wasMorvaRunning\": true,\n"
            "  \"previousActiveTheme\": null,\n"
            "  \"preimageSha256\": \"ab\",\n"
            "  \"stagedSha256\": null,\n"
            "  \"lastError\": \"失败: x\"\n"
            "}");
  // Holds the required fields except preimageSha256, so that a case can add it, leave it out or
  // follow it with a duplicate.
  const std::string required =
      R"("formatVersion":1,"txId":"t","operation":"apply","phase":"prepared","startedAt":"unix:1","wasMorvaRunning":false)";
  struct Case {
    std::string json;
    std::optional<std::string> failure;
  };
  // An unknown key such as phase2 is ignored and a null themeId is allowed, but an unknown phase
  // is refused with the full list of names. Adding or renaming a phase therefore changes this
  // message.
  const Case cases[] = {
      {"{" + required + R"(,"preimageSha256":"p"})", std::nullopt},
      {"{" + required + R"(,"preimageSha256":"p","phase2":1,"themeId":null})", std::nullopt},
      {"{" + required + "}", "missing field `preimageSha256`"},
      {"{" + required + R"(,"preimageSha256":"p","txId":"u"})", "duplicate field `txId`"},
      {R"({"formatVersion":1,"txId":"t","operation":"apply","phase":"done","startedAt":"s","wasMorvaRunning":false,"preimageSha256":"p"})",
       "unknown variant `done`, expected one of `validating`, `prepared`, `morva_stopped`, `config_committed`, "
       "`morva_launched`, `injection_verified`, `selection_persisted`, `committed`, `rolling_back`, `rolled_back`, "
       "`recovery_required`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The lambda gives TRY a function to return from, so a parse error and a conversion error both
    // arrive as the same string error.
    const auto read = [&]() -> morva::Expected<Journal, std::string> {
      const auto value = TRY(morva::json::parse(c.json));
      return morva::json::from_json<Journal>(value);
    }();
    if (!c.failure) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->staged_sha256, std::nullopt);
      EXPECT_EQ(read->last_error, std::nullopt);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.failure);
    }
  }
}

// A phase has two spellings: snake case as stored in the journal and camel case for display.
// RecoveryRequired does not count as finished, although it comes last in the list of phases.
TEST(TxPhaseNames, NameEveryPhaseForTheFileAndForTheRefusal) {
  EXPECT_EQ(to_string(TxPhase::SelectionPersisted), "selection_persisted");
  EXPECT_EQ(display_name(TxPhase::SelectionPersisted), "SelectionPersisted");
  EXPECT_EQ(display_name(TxPhase::RecoveryRequired), "RecoveryRequired");
  EXPECT_TRUE(is_finished(TxPhase::Committed));
  EXPECT_TRUE(is_finished(TxPhase::RolledBack));
  EXPECT_FALSE(is_finished(TxPhase::RecoveryRequired));
}

}  // namespace
}  // namespace morva_theme_engine
