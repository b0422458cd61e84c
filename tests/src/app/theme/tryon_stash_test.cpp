/*
 * Checks the stash file from both ends: which bytes the reader takes, and what the writer puts on
 * disk. The parameterized part writes raw bytes to the stash path and compares the parsed settings
 * with the row's expectation, with no log output allowed. The other tests go through
 * write_tryon_stash, read_tryon_stash and clear_tryon_stash and look at the file in between. An
 * IsolatedHome has to exist before the path is asked for, so that the file lands in the test's own
 * data folder.
 */
#include "src/app/theme/tryon_stash.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

// The result is dereferenced unchecked, so this may be called only where the stash has a path, as
// it does under the IsolatedHome that each test makes first.
fs::path stash_file() { return *tryon_stash_path(); }

// The five values take different JSON shapes: plain text, an object with empty containers inside,
// an empty object, text outside ASCII and a number. A round trip that turns {} into null or 7 into
// "7" therefore fails the comparison.
NativeSettingsSnapshot full_snapshot() {
  NativeSettingsSnapshot s;
  s.appearance_theme = Json("dark");
  s.dark_chrome = Json{{"accent", "#112233"}, {"fonts", Json::object()}, {"tags", Json::array()}};
  s.light_chrome = Json::object();
  s.dark_code_id = Json("暗夜");
  s.light_code_id = Json(7);
  return s;
}

// What the reader makes of a file's bytes: a stash, or nothing at all,
// silently.
struct ReadCase {
  const char* name;
  std::string bytes;
  std::optional<NativeSettingsSnapshot> settings;  // none: no stash
};

// The other four fields keep their defaults, which must compare equal to what the reader makes of
// a null or an absent key.
NativeSettingsSnapshot only_theme(const char* theme) {
  NativeSettingsSnapshot s;
  s.appearance_theme = Json(theme);
  return s;
}

std::vector<ReadCase> read_cases() {
  // Shared by the "Object" row here; its values must stay in step with full_snapshot(), which that
  // row expects back.
  const std::string full_settings =
      R"({"appearanceTheme":"dark","darkChrome":{"accent":"#112233","fonts":{},"tags":[]},"lightChrome":{},)"
      R"("darkCodeId":"暗夜","lightCodeId":7})";
  // A stash may be an object or an array read by position: in ["unix:1","dusk",[...]] the items
  // are savedAt, themeId and settings, and the inner array holds the five settings in order. An
  // array of any other length is refused, while an object may lack settings keys or carry unknown
  // ones. Repeated known keys, a byte order mark, bytes that are not UTF-8 and text after the
  // value each make the whole file count as no stash.
  return {
      {"Object", R"({"savedAt":"unix:1","themeId":"dusk","settings":)" + full_settings + "}", full_snapshot()},
      {"ArrayOfThree", R"(["unix:1","dusk",["dark",{"accent":"#112233","fonts":{},"tags":[]},{},"暗夜",7]])",
       full_snapshot()},
      {"SettingsArrayOfFive", R"({"savedAt":"unix:1","themeId":"dusk","settings":["light",null,null,null,null]})",
       only_theme("light")},
      {"MissingAndNullSettings", R"({"savedAt":"","themeId":"","settings":{"appearanceTheme":"x","darkChrome":null}})",
       only_theme("x")},
      {"ExtraKeysAtBothLevels",
       R"({"savedAt":"unix:1","themeId":"d","more":[1,{"a":null}],"settings":{"appearanceTheme":"x","other":true}})",
       only_theme("x")},
      {"KeysInAnyOrderWithWhiteSpace",
       "\r\n\t {\"settings\":{\"appearanceTheme\":\"x\"},\"themeId\":\"d\",\"savedAt\":\"s\"} \r\n\t", only_theme("x")},
      {"Missing", "", std::nullopt},
      {"Empty", "", std::nullopt},
      {"RepeatedKey", R"({"savedAt":"a","savedAt":"b","themeId":"d","settings":{}})", std::nullopt},
      {"RepeatedSettingsKey", R"({"savedAt":"a","themeId":"d","settings":{"darkChrome":1,"darkChrome":2}})",
       std::nullopt},
      {"ByteOrderMark", "\xEF\xBB\xBF{\"savedAt\":\"a\",\"themeId\":\"d\",\"settings\":{}}", std::nullopt},
      {"NotUtf8", "{\"savedAt\":\"a\",\"themeId\":\"\xff\",\"settings\":{}}", std::nullopt},
      {"NotUtf8OutsideAString", "{\"savedAt\":\"a\",\"themeId\":\"d\",\"settings\":{}} \xff", std::nullopt},
      {"TrailingText", R"({"savedAt":"a","themeId":"d","settings":{}} x)", std::nullopt},
      {"TwoValues", R"({"savedAt":"a","themeId":"d","settings":{}} {})", std::nullopt},
      {"Truncated", R"({"savedAt":"a","themeId":"d","settings":{)", std::nullopt},
      {"NoThemeId", R"({"savedAt":"a","settings":{}})", std::nullopt},
      {"NullSavedAt", R"({"savedAt":null,"themeId":"d","settings":{}})", std::nullopt},
      {"NumberThemeId", R"({"savedAt":"a","themeId":1,"settings":{}})", std::nullopt},
      {"NullSettings", R"({"savedAt":"a","themeId":"d","settings":null})", std::nullopt},
      {"SettingsString", R"({"savedAt":"a","themeId":"d","settings":"x"})", std::nullopt},
      {"ArrayOfTwo", R"(["a","d"])", std::nullopt},
      {"ArrayOfFour", R"(["a","d",{},1])", std::nullopt},
      {"SettingsArrayOfFour", R"(["a","d",[1,2,3,4]])", std::nullopt},
      {"SettingsArrayOfSix", R"(["a","d",[1,2,3,4,5,6]])", std::nullopt},
      {"Scalar", "42", std::nullopt},
  };
}

class TryOnStashRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TryOnStashRead, ReadsAWholeValidStashAndNothingElseSilently) {
  IsolatedHome home;
  const ReadCase& c = GetParam();
  // "Missing" and "Empty" have the same bytes and differ only by this test on the name; renaming
  // the first row would quietly turn it into a second empty file.
  if (std::string(c.name) != "Missing") write_file(stash_file(), c.bytes);
  // Capturing starts after the setup, so what it holds comes from the read alone.
  LogCapture log;
  const auto stash = read_tryon_stash();
  EXPECT_TRUE(log.lines().empty());
  if (!c.settings) {
    EXPECT_FALSE(stash);
    return;
  }
  ASSERT_TRUE(stash);
  EXPECT_EQ(stash->settings, *c.settings);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Bytes, TryOnStashRead, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(TryOnStash, IsWrittenPrettyWithEveryKeyAndNoFinalLineFeed) {
  IsolatedHome home;
  NativeSettingsSnapshot only;
  only.appearance_theme = Json("dark");
  ASSERT_TRUE(write_tryon_stash("dusk", only));
  const std::string written = read_file(stash_file());
  const auto stash = read_tryon_stash();
  ASSERT_TRUE(stash);
  // The time of saving cannot be known beforehand, so only its prefix is checked, and the exact
  // text below is built with the value read back.
  EXPECT_TRUE(stash->saved_at.starts_with("unix:"));
  EXPECT_EQ(written, "{\n  \"savedAt\": \"" + stash->saved_at +
                         "\",\n  \"themeId\": \"dusk\",\n  \"settings\": {\n    \"appearanceTheme\": \"dark\",\n"
                         "    \"darkChrome\": null,\n    \"lightChrome\": null,\n    \"darkCodeId\": null,\n"
                         "    \"lightCodeId\": null\n  }\n}");

  // Nested values the same way, text outside ASCII as it is; it reads back equal.
  ASSERT_TRUE(write_tryon_stash("薄暮", full_snapshot()));
  const std::string nested = read_file(stash_file());
  EXPECT_NE(nested.find("  \"themeId\": \"薄暮\",\n"), std::string::npos);
  EXPECT_NE(nested.find("    \"darkChrome\": {\n      \"accent\": \"#112233\",\n      \"fonts\": {},\n"
                        "      \"tags\": []\n    },\n    \"lightChrome\": {},\n    \"darkCodeId\": \"暗夜\",\n"
                        "    \"lightCodeId\": 7\n  }\n}"),
            std::string::npos)
      << nested;
  EXPECT_FALSE(nested.ends_with("\n"));
  EXPECT_EQ(read_tryon_stash()->settings, full_snapshot());
  EXPECT_EQ(read_tryon_stash()->theme_id, "薄暮");
  // Replaced by a rename: no other file is left beside it.
  std::vector<std::string> names;
  // Only names that start like the stash are collected, so unrelated files in the data folder do
  // not matter, while a temporary file with the same start would be caught.
  for (const auto& e : fs::directory_iterator(stash_file().parent_path()))
    if (e.path().filename().string().starts_with("morva-theme-tryon")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::string(kTryOnStashFileName)});
}

TEST(TryOnStash, AFailedWriteKeepsTheStashBeforeIt) {
  IsolatedHome home;
  ASSERT_TRUE(write_tryon_stash("first", full_snapshot()));
  const std::string before = read_file(stash_file());
  // A text that is not UTF-8 cannot be written as it is.
  NativeSettingsSnapshot bad;
  // The byte 0xff never occurs in UTF-8, so turning the snapshot into text fails, and the stash
  // already there has to keep its exact bytes.
  bad.appearance_theme = Json(std::string("\xff"));
  const auto refused = write_tryon_stash("second", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(refused.error().message.starts_with("试穿备份序列化失败: ")) << refused.error().message;
  EXPECT_EQ(read_file(stash_file()), before);

  // The folder cannot take the new file.
  fs::permissions(stash_file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  // The folder can now be listed and entered but not written, so creating a new file in it is
  // denied.
  const auto failed = write_tryon_stash("third", full_snapshot());
  // Write access comes back before the skip and the assertions, which may leave the test early, so
  // the folder is never left locked.
  fs::permissions(stash_file().parent_path(), fs::perms::owner_all);
  // Permission bits do not stop root, so the write may have succeeded and the checks below would
  // mean nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("写入试穿备份失败: ")) << failed.error().message;
  EXPECT_EQ(read_file(stash_file()), before);
}

TEST(TryOnStash, ClearRemovesItAndAskingWithoutOneIsNoFailure) {
  IsolatedHome home;
  // Clearing is tried with no stash there, with one, and again after it is gone; the first and
  // last calls must pass quietly.
  clear_tryon_stash();
  ASSERT_TRUE(write_tryon_stash("dusk", full_snapshot()));
  clear_tryon_stash();
  EXPECT_FALSE(fs::exists(stash_file()));
  EXPECT_FALSE(read_tryon_stash());
  clear_tryon_stash();
}

}  // namespace
}  // namespace morva
