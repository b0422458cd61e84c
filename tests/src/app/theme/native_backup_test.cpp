/*
 * Checks the backup that keeps config.toml's managed settings as they were before a theme changed
 * them, using files under an isolated home. ensure_native_backup reads the config and writes the
 * backup file, restore_text_from_backup combines that file with the config's current text and
 * returns the restored text, and drop_native_backup ends the cycle. The first test goes through
 * that cycle in order, since a later ensure must find the earlier backup and a restore needs one
 * that is not yet dropped. The others write a backup or a config by hand to pin what is accepted
 * and what is refused.
 */
#include "src/app/theme/native_backup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engines/common/sha256.hpp"
#include "engines/theme/native/plan.hpp"
#include "engines/theme/native/records.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::read_file;
using testing::write_file;

struct Fixture {
  IsolatedHome home;
  // Members are initialised in declaration order, so the paths are resolved after home is set up.
  // Keep home first.
  NativeThemePaths paths = *native_theme_paths();

  // The result is dereferenced unchecked, so callers must pass text the plan can be applied to.
  std::string themed(const std::string& text) const {
    return *morva_theme_engine::apply_native_plan(
        text, morva_theme_engine::native_plan_from_theme(testing::sample_section()));
  }
};

TEST(NativeBackup, IsMadeOnceAndPutsTheFirstStateBack) {
  Fixture f;
  // The indent and the trailing comment would be lost if a restore rebuilt the line from its value
  // alone, which the comparison further down would show.
  const std::string original = "model = 1\n  appearanceTheme = \"dark\"  # by hand\n\n[features]\nx = true\n";
  write_file(f.paths.config_path, original);
  EXPECT_FALSE(native_backup_present(f.paths));
  const auto made = ensure_native_backup(f.paths);
  ASSERT_TRUE(made) << made.error().to_string();
  // True means this call made the backup. The second call below returns false, which is a success
  // too.
  EXPECT_TRUE(*made);
  EXPECT_TRUE(native_backup_present(f.paths));
  const std::string saved = read_file(f.paths.backup_path);
  const auto backup = morva_theme_engine::native_backup_from_slice(saved);
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->format_version, 2u);
  EXPECT_TRUE(backup->saved_at.starts_with("unix:"));
  // The hash covers the whole config text, not just the managed parts that are saved.
  EXPECT_EQ(backup->source_sha256, morva_engine::sha256_hex(original));
  EXPECT_TRUE(saved.ends_with("}\n"));

  // A second theme later: the backup stays as it was.
  write_file(f.paths.config_path, f.themed(original));
  const auto again = ensure_native_backup(f.paths);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // A backup taken again here would hold the theme's values, and the user's first state would be
  // lost.
  EXPECT_EQ(read_file(f.paths.backup_path), saved);

  const auto restored = restore_text_from_backup(f.paths, read_file(f.paths.config_path));
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_EQ(*restored, "model = 1\n  appearanceTheme = \"dark\"  # by hand\n\n[features]\nx = true\n");

  ASSERT_TRUE(drop_native_backup(f.paths));
  EXPECT_FALSE(native_backup_present(f.paths));
  const auto dropped_again = drop_native_backup(f.paths);
  ASSERT_FALSE(dropped_again);
  EXPECT_TRUE(dropped_again.error().text.starts_with("drop backup: ")) << dropped_again.error().text;
  // Having no backup is no error for a restore: it succeeds with nullopt, whereas dropping a
  // missing backup fails.
  const auto nothing = restore_text_from_backup(f.paths, "model = 1\n");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
}

TEST(NativeBackup, RestoresTheFirstFormatAndRefusesWhatIsNoBackup) {
  // In the first case the file lists the light section only and has no top_keys. The dark section
  // is therefore gone from the expected text, while both code theme ids keep the theme's values.
  // In the second, a null in top_keys says that the key was absent, so it is removed.
  const struct {
    std::string name;
    std::string file;
    // The whole expected text when restored is true, otherwise just the start of the error.
    std::string restored_or_error;
    bool restored;
  } cases[] = {
      {"format 1 puts appearanceTheme back and keeps the code theme ids",
       R"({"saved_at":"unix:1","sections":{"desktop.appearanceLightChromeTheme":"[desktop.appearanceLightChromeTheme]\nink = \"#000000\""},"appearance_theme":"appearanceTheme = \"light\""})",
       "model = 1\nappearanceTheme = \"light\"\nappearanceDarkCodeThemeId = \"one-dark\"\n"
       "appearanceLightCodeThemeId = \"one-light\"\n\n[desktop.appearanceLightChromeTheme]\nink = \"#000000\"\n",
       true},
      {"format 2 of a file without managed units removes them all",
       R"({"format_version":2,"saved_at":"unix:1","source_sha256":null,"sections":{"desktop.appearanceDarkChromeTheme":"","desktop.appearanceLightChromeTheme":""},)"
       R"("appearance_theme":null,"top_keys":{"appearanceTheme":null,"appearanceDarkCodeThemeId":null,"appearanceLightCodeThemeId":null}})",
       "model = 1\n", true},
      {"text after the object", R"({"saved_at":"unix:1","sections":{}} {})", "backup parse: syntax error", false},
      {"a field missing", R"({"saved_at":"unix:1"})", "backup parse: missing field `sections`", false},
      {"not UTF-8", "{\"saved_at\":\"\xff\",\"sections\":{}}", "read backup: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.paths.backup_path, c.file);
    // The config text is passed in, so the backup is the one file a case has to write.
    const auto restored = restore_text_from_backup(f.paths, f.themed("model = 1\n"));
    if (c.restored) {
      ASSERT_TRUE(restored) << restored.error().to_string();
      EXPECT_EQ(*restored, c.restored_or_error);
    } else {
      ASSERT_FALSE(restored);
      EXPECT_TRUE(restored.error().text.starts_with(c.restored_or_error)) << restored.error().text;
    }
  }
}

TEST(NativeBackup, IsNotMadeFromAConfigItCannotRead) {
  Fixture f;
  const auto missing = ensure_native_backup(f.paths);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text.rfind("read " + f.paths.config_path.string() + ": ", 0), 0u) << missing.error().text;
  // With a managed key given twice there is no single value to save, so the backup is refused
  // rather than one of the two picked.
  write_file(f.paths.config_path, "appearanceTheme = 1\nappearanceTheme = 2\n");
  const auto twice = ensure_native_backup(f.paths);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "受管键 appearanceTheme 在 config.toml 顶层出现 2 次，无法安全归并");
  EXPECT_FALSE(fs::exists(f.paths.backup_path));
  // An empty folder also rules out a leftover temporary file, which the check on the backup path
  // alone would miss.
  EXPECT_TRUE(fs::is_empty(f.paths.backup_path.parent_path()));
}

}  // namespace
}  // namespace morva
