// The field rules the forms share, the check of a raw text, and the one way
// config.toml is written: raw saves and the restore of its backup.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "src/app/config/config_editor.hpp"
#include "src/app/config/config_fields.hpp"
#include "src/app/config/config_files.hpp"
#include "tests/support/editor_home.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Folds a result into one string, so an input that was wrongly accepted shows up as "accepted"
// against the expected refusal, and error() is read only when there is one.
std::string failure(const Expected<std::string, AppError>& result) {
  return result ? std::string("accepted") : result.error().to_string();
}

// The value is trimmed before it is judged, and the trimmed form is what comes back: "
// Files_2-b\t" gives "Files_2-b". The trimming covers U+3000 as well as ASCII blanks. A value that
// is empty after trimming passes only with empty_allowed, and accented or full-width letters are
// refused like a space or a dot.
TEST(ConfigFields, IdentifiersAreAsciiWordsOfUpTo96) {
  const std::string label = "MCP 名称";
  const std::string refusal = "update engine error: MCP 名称 只能包含字母、数字、短横线和下划线，且不超过 96 个字符";
  const struct {
    std::string value;
    bool empty_allowed;
    // An empty string here means accepted with an empty result, which is why a refusal needs the
    // separate nullopt.
    std::optional<std::string> result;  // nullopt: refused
  } cases[] = {
      {"  Files_2-b\t", false, "Files_2-b"},
      {std::string(96, 'a'), false, std::string(96, 'a')},
      {std::string(97, 'a'), false, std::nullopt},
      {"", false, std::nullopt},
      {" \u3000 ", true, ""},
      {"", true, ""},
      {"a b", false, std::nullopt},
      {"a.b", false, std::nullopt},
      {"é", false, std::nullopt},
      {"ａ", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = validate_config_key(c.value, label, c.empty_allowed);
    if (c.result) {
      // The fallback turns an unexpected refusal into an ordinary mismatch, so the remaining cases
      // still run.
      EXPECT_EQ(result.value_or("refused"), *c.result) << c.value;
    } else {
      EXPECT_EQ(failure(result), refusal) << c.value;
    }
  }
}

// The limit applies after trimming: 8192 letters wrapped in blanks pass although the raw text is
// longer, and one letter more is refused.
TEST(ConfigFields, TextLimitCountsBytesOfTheTrimmedText) {
  const std::string refusal = "update engine error: 模型 不能超过 8192 个字符";
  // The character takes three bytes in UTF-8, so 2730 of them make 8190 bytes and one more makes
  // 8193. That steps over 8192 while the character count stays far below it, which tells a byte
  // count from a character count.
  const std::string cjk_2730 = [] {
    std::string s;
    for (int i = 0; i < 2730; ++i) s += "模";
    return s;
  }();
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {std::string(8192, 'm'), true},
      {" \u3000\t" + std::string(8192, 'm') + "\n\u00a0", true},
      {std::string(8193, 'm'), false},
      {cjk_2730, true},          // 8190 bytes
      {cjk_2730 + "模", false},  // 2731 characters, 8193 bytes
      {"", true},
  };
  for (const auto& c : cases) {
    const auto result = validate_text_field(c.text, "模型");
    EXPECT_EQ(result.has_value(), c.accepted) << c.text.size();
    if (!c.accepted) {
      EXPECT_EQ(failure(result), refusal);
    }
  }
  // Only the ends are trimmed, here including U+2003; the blank between the letters stays.
  EXPECT_EQ(validate_text_field("  a b \u2003", "x").value_or(""), "a b");
}

// An empty second string marks an address that is accepted. "localhost:8080/mcp" is refused for
// its scheme and not as relative, because a URL parser takes the part before the first colon as
// the scheme. 99999 lies above the highest port, 65535, and an upper-case scheme is accepted.
TEST(ConfigFields, AddressesMustBeAbsoluteHttpOrHttps) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.example/v1", ""},
      {"HTTP://API.example:8080/v1", ""},
      {"api.example/v1", "update engine error: Base URL 无效：relative URL without a base"},
      {"http://", "update engine error: Base URL 无效：empty host"},
      {"http://h:99999/", "update engine error: Base URL 无效：invalid port number"},
      {"ftp://files.example/", "update engine error: Base URL 仅支持 http 或 https"},
      {"localhost:8080/mcp", "update engine error: Base URL 仅支持 http 或 https"},
      {"", "update engine error: Base URL 无效：relative URL without a base"},
  };
  for (const auto& [text, refusal] : cases) {
    const auto checked = check_http_url(text, "Base URL");
    EXPECT_EQ(checked ? std::string() : checked.error().to_string(), refusal) << text;
  }
}

// Blank text counts as a valid empty document. The oversized case consists of spaces alone, which
// would be valid at a smaller size, so its refusal can come only from the limit. For broken TOML
// just the start of the message is fixed, since the parser's own description follows it.
TEST(ConfigValidate, SaysWhetherATextCanBeTheConfiguration) {
  const struct {
    std::string text;
    bool valid;
    std::string error_start;
  } cases[] = {
      {"", true, ""},
      {" \n\t\r\n", true, ""},
      {"model = \"m\"\n[a]\nb = 1\n", true, ""},
      {"model = \n", false, "update engine error: TOML 格式错误："},
      {"[a]\n[a]\n", false, "update engine error: TOML 格式错误："},
      {"[", false, "update engine error: TOML 格式错误："},
      {std::string(kConfigMaxBytes + 1, ' '), false, "update engine error: config.toml 超过 2 MiB，拒绝处理"},
  };
  for (const auto& c : cases) {
    const ConfigValidation validation = validate_config(c.text);
    // The cut keeps the oversized case from flooding the failure message.
    EXPECT_EQ(validation.valid, c.valid) << c.text.substr(0, 40);
    EXPECT_EQ(validation.error.has_value(), !c.valid);
    if (validation.error) {
      EXPECT_TRUE(validation.error->starts_with(c.error_start)) << *validation.error;
    }
  }
  // A valid result still carries its error key, as null, in the JSON form.
  EXPECT_EQ(json::compact(json::write_value(validate_config(""))), R"({"valid":true,"error":null})");
}

// A home whose config.toml the editor saves and restores.
struct EditorHome : testing::EditorHome {
  fs::path config() const { return folder / "config.toml"; }
  // The backup sits beside the file it belongs to. The tests overwrite it directly to set up
  // restores that no save could have prepared.
  fs::path backup() const { return folder / "config.toml.bak"; }
};

// The refusal tests compare this text with the error message, and the others print it when a save
// or restore fails unexpectedly.
std::string error_of(const Expected<MorvaConfigView, AppError>& result) { return testing::outcome(result); }

// The first text mixes a CRLF with a missing final newline, so any normalising of line ends on the
// way to disk would break the comparison. The flag given to save_raw is the running state, which
// comes back in the view.
TEST(ConfigSave, SavesTheTextByteForByteAndKeepsThePreviousAsTheBackup) {
  EditorHome home;
  // The first save makes the folder and the file, and no backup.
  const std::string first = "# mine\r\nmodel = \"a\"";
  auto view = home.editor.save_raw(first, true);
  ASSERT_TRUE(view) << error_of(view);
  EXPECT_TRUE(view->exists);
  EXPECT_FALSE(view->backup_available);
  EXPECT_TRUE(view->morva_running);
  EXPECT_EQ(view->model, "a");
  EXPECT_EQ(home.text(home.config()), first);
  // nullopt stands for a file that does not exist, as opposed to the empty string expected of the
  // emptied config.toml below.
  EXPECT_EQ(home.text(home.backup()), std::nullopt);

  // An empty text is a configuration too; the old one becomes the backup.
  view = home.editor.save_raw("", false);
  ASSERT_TRUE(view) << error_of(view);
  EXPECT_EQ(home.text(home.config()), "");
  EXPECT_EQ(home.text(home.backup()), first);
  EXPECT_TRUE(view->backup_available);
}

// Two different saves come first, so that a backup exists. If saving the same text again were
// treated as a change, "b" would overwrite "a" in the backup and the last differing version would
// be lost.
TEST(ConfigSave, TheSameTextWritesNothing) {
  EditorHome home;
  ASSERT_TRUE(home.editor.save_raw("model = \"a\"\n", false));
  ASSERT_TRUE(home.editor.save_raw("model = \"b\"\n", false));
  // Moving the time back a day makes a rewrite visible, even one that happens within the clock's
  // resolution.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(home.config(), old_time);

  ASSERT_TRUE(home.editor.save_raw("model = \"b\"\n", false));
  EXPECT_EQ(fs::last_write_time(home.config()), old_time);
  EXPECT_EQ(home.text(home.backup()), "model = \"a\"\n");
}

// Each case starts from a new home with "a = 2" in the file and "a = 1" in the backup, so a
// refusal that touched either one shows. The second text is valid TOML, a key and a long comment,
// and exceeds the limit by the 12 bytes of its first line.
TEST(ConfigSave, RefusalsLeaveTheFileAndItsBackupAsTheyWere) {
  const std::pair<std::string, std::string> cases[] = {
      {"model = [\n", "update engine error: TOML 格式错误："},
      {"model = \"x\"\n" + std::string(kConfigMaxBytes, '#'), "update engine error: config.toml 超过 2 MiB，拒绝处理"},
  };
  for (const auto& [text, refusal] : cases) {
    EditorHome home;
    ASSERT_TRUE(home.editor.save_raw("a = 1\n", false));
    ASSERT_TRUE(home.editor.save_raw("a = 2\n", false));
    const std::string message = error_of(home.editor.save_raw(text, false));
    EXPECT_TRUE(message.starts_with(refusal)) << message;
    EXPECT_EQ(home.text(home.config()), "a = 2\n");
    EXPECT_EQ(home.text(home.backup()), "a = 1\n");
  }
}

TEST(ConfigSave, ALinkInTheFilesPlaceIsNeverWrittenThrough) {
  EditorHome home;
  // No save has run in this home, so the folder has to be made by hand before the link can go in.
  fs::create_directories(home.folder);
  const fs::path target = home.dir.path() / "elsewhere.toml";
  write_file(target, "a = 1\n");
  // With a valid backup in place, the refused restore below can be blamed on the link alone.
  write_file(home.backup(), "a = 0\n");
  fs::create_symlink(target, home.config());

  const std::string refusal = "update engine error: config.toml 是符号链接，为避免改写错误目标，管理器拒绝保存";
  EXPECT_EQ(error_of(home.editor.save_raw("a = 2\n", false)), refusal);
  EXPECT_EQ(error_of(home.editor.restore_backup(false)), refusal);
  EXPECT_EQ(read_file(target), "a = 1\n");
  // Replacing the link with a regular file would leave the target intact too, so the link itself
  // is checked as well.
  EXPECT_TRUE(fs::is_symlink(home.config()));
  EXPECT_EQ(home.text(home.backup()), "a = 0\n");
  // The same text passes validation, which shows that the refusals above do not come from its
  // content.
  EXPECT_TRUE(validate_config("a = 2\n").valid);
}

// A restore exchanges the two texts instead of copying one way. After the saves the file holds 2
// and the backup 1; the first restore gives 1 and 2, the second 2 and 1 again, so a restore can be
// undone by another.
TEST(ConfigRestore, PutsTheBackupBackAndTwiceSwapsBack) {
  EditorHome home;
  ASSERT_TRUE(home.editor.save_raw("a = 1\n", false));
  ASSERT_TRUE(home.editor.save_raw("a = 2\n", false));

  auto view = home.editor.restore_backup(false);
  ASSERT_TRUE(view) << error_of(view);
  EXPECT_EQ(view->raw, "a = 1\n");
  EXPECT_EQ(home.text(home.backup()), "a = 2\n");

  view = home.editor.restore_backup(true);
  ASSERT_TRUE(view) << error_of(view);
  EXPECT_EQ(view->raw, "a = 2\n");
  EXPECT_EQ(home.text(home.backup()), "a = 1\n");
  EXPECT_TRUE(view->morva_running);
}

TEST(ConfigRestore, RefusesAMissingOrInvalidBackup) {
  EditorHome home;
  // A single save leaves no backup, so the restore fails on reading it.
  ASSERT_TRUE(home.editor.save_raw("a = 1\n", false));
  EXPECT_EQ(error_of(home.editor.restore_backup(false)),
            "读取 config.toml 备份失败：No such file or directory (os error 2)");

  // A backup can be changed outside the editor, so it has to pass the size and TOML checks of a
  // save and also be valid UTF-8, which the byte 0xff never is.
  const std::pair<std::string, std::string> backups[] = {
      {"a = = 1\n", "update engine error: TOML 格式错误："},
      {std::string(kConfigMaxBytes + 1, '#'), "update engine error: config.toml 超过 2 MiB，拒绝处理"},
      {"a = \"\xff\"\n", "读取 config.toml 备份失败：stream did not contain valid UTF-8"},
  };
  for (const auto& [backup, refusal] : backups) {
    write_file(home.backup(), backup);
    const std::string message = error_of(home.editor.restore_backup(false));
    EXPECT_TRUE(message.starts_with(refusal)) << message;
    EXPECT_EQ(home.text(home.config()), "a = 1\n");
    // A refused restore must not use up the backup, broken or not.
    EXPECT_EQ(home.text(home.backup()), backup);
  }
}

TEST(ConfigSave, WithoutAHomeNothingIsWritten) {
  // The lookup yields no path, so saving, restoring and viewing all stop with the same message.
  ConfigEditor editor{ConfigHome{[] { return std::optional<fs::path>(); }}};
  EXPECT_EQ(error_of(editor.save_raw("a = 1\n", false)), "无法定位 ~/.morva/config.toml");
  EXPECT_EQ(error_of(editor.restore_backup(false)), "无法定位 ~/.morva/config.toml");
  EXPECT_EQ(error_of(editor.view(false)), "无法定位 ~/.morva/config.toml");
}

}  // namespace
}  // namespace morva
