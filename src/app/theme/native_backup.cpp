/*
 * Saves the native units of config.toml once and turns them back into config text on demand. The
 * functions share their state through the disk: a regular file at backup_path stops a second save
 * and decides whether there is anything to restore. Restoring works on text handed in and writes
 * no file, so the caller has to put the result in place before it drops the backup.
 */
#include "src/app/theme/native_backup.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "engines/common/sha256.hpp"
#include "engines/theme/native/records.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_theme_engine::NativeBackup;
using morva_theme_engine::NativeText;

namespace {

ThemeEngineError native(std::string text) { return ThemeEngineError::native(std::move(text)); }

// A file as UTF-8 text; the system's error text, or why it is no text.
Expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().text);
  if (!text::is_valid_utf8(*bytes)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

Expected<bool, ThemeEngineError> ensure_native_backup(const NativeThemePaths& paths) {
  // An existing backup is kept as it is, because config.toml may hold a theme's values by now and
  // a fresh copy would replace the earlier ones.
  if (native_backup_present(paths)) return false;
  auto text = read_text(paths.config_path);
  if (!text)
    return std::unexpected(native(fmt::format("read {}: {}", text::path_text(paths.config_path), text.error())));
  const auto units = TRY(morva_theme_engine::read_native_units(NativeText(*text)));
  // The digest covers the whole text read, not just the units taken from it.
  const NativeBackup backup =
      morva_theme_engine::native_backup_from_units(units, unix_time_stamp(), morva_engine::sha256_hex(*text));

  // Through a temporary sibling and one rename; the folder is made first.
  std::error_code ec;
  fs::create_directories(paths.backup_path.parent_path(), ec);
  if (ec) return std::unexpected(native(fmt::format("backup dir: {}", ec.message())));
  auto written = platform::write_atomic(paths.backup_path, morva_theme_engine::native_backup_text(backup),
                                        {.backup = platform::BackupStep::Skip, .new_file_mode = 0600});
  if (!written) {
    const bool renaming = written.error().step == platform::AtomicWriteStep::Rename;
    return std::unexpected(
        native(fmt::format("{}: {}", renaming ? "commit backup" : "write backup", written.error().text)));
  }
  return true;
}

// A failed lookup counts as absent, and so does a folder at that path.
bool native_backup_present(const NativeThemePaths& paths) {
  const auto facts = platform::file_facts(paths.backup_path);
  return facts && facts->regular;
}

Expected<void, ThemeEngineError> drop_native_backup(const NativeThemePaths& paths) {
  std::error_code ec;
  // When the file is already gone, fs::remove returns false and leaves ec clear, so that case is
  // an error with its own text.
  if (!fs::remove(paths.backup_path, ec) || ec)
    return std::unexpected(native(fmt::format(
        "drop backup: {}", ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message())));
  return {};
}

Expected<std::optional<std::string>, ThemeEngineError> restore_text_from_backup(const NativeThemePaths& paths,
                                                                                std::string_view text) {
  // An empty optional means there is no backup; one that can't be read or parsed is an error
  // instead, so callers can tell the two apart.
  if (!native_backup_present(paths)) return std::optional<std::string>();
  auto saved = read_text(paths.backup_path);
  if (!saved) return std::unexpected(native(fmt::format("read backup: {}", saved.error())));
  auto backup = morva_theme_engine::native_backup_from_slice(*saved);
  if (!backup) return std::unexpected(native(fmt::format("backup parse: {}", backup.error())));
  const auto plan = morva_theme_engine::native_plan_from_backup(*backup);
  return std::optional<std::string>(TRY(morva_theme_engine::apply_native_plan(text, plan)));
}

}  // namespace morva
