/*
 * Carries out the editor's view, raw save and restore by resolving config.toml's path and passing
 * the text to the shared save routine. The view returned after a save is loaded from disk.
 */
#include "src/app/config/config_editor.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace morva {

namespace fs = std::filesystem;

Expected<MorvaConfigView, AppError> ConfigEditor::view(bool morva_running) const {
  return get_config_view(home_, morva_running);
}

Expected<MorvaConfigView, AppError> ConfigEditor::save_raw(std::string_view text, bool morva_running) const {
  const fs::path path = TRY(config_path());
  TRY(atomic_save_config_toml(path, text));
  return load_config_view(path, morva_running);
}

Expected<MorvaConfigView, AppError> ConfigEditor::restore_backup(bool morva_running) const {
  const fs::path path = TRY(config_path());
  const auto backup = read_utf8_file(config_backup_path(path));
  if (!backup) return std::unexpected(AppError::internal(fmt::format("读取 config.toml 备份失败：{}", backup.error())));
  TRY(check_config_toml(*backup));
  // The backup is already in memory, which the save relies on: write_atomic puts the replaced file
  // in its place.
  TRY(atomic_save_config_toml(path, *backup));
  LOG_INFO(kConfigLogTarget, "morva config restored from backup path={}", text::path_text(path));
  return load_config_view(path, morva_running);
}

}  // namespace morva
