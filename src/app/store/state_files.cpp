/*
 * Resets or restores one of the two state files, chosen by a StateFile value that also selects the
 * file name, the reader and the health status. A reset writes defaults through the file's own save
 * function. A restore checks that the backup exists and can be parsed, and only then swaps it in.
 * Work on the settings holds the settings mutation lock; the provenance branches take no lock
 * here.
 */
#include "src/app/store/state_files.hpp"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "platform/atomic_file.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "src/core/log_targets.hpp"

namespace morva {
namespace {

std::string_view file_name(StateFile file) {
  return file == StateFile::Settings ? std::string_view(kSettingsFileName) : std::string_view(kProvenanceFileName);
}

// Whether the copy at `path` is one the loader would use.
bool readable_state_file(StateFile file, const std::filesystem::path& path) {
  return file == StateFile::Settings ? read_settings_file(path).has_value() : read_provenance_file(path).has_value();
}

// The file swap of a restore, with the command's texts for each failed step.
Expected<void, AppError> swap_in_backup(const std::filesystem::path& file, const std::filesystem::path& backup) {
  auto restored = platform::restore_backup(file, backup);
  if (restored) return {};
  const IoError& error = restored.error().error;
  switch (restored.error().step) {
    case platform::RestoreStep::CreateFolder:
      return std::unexpected(AppError::internal("create data dir: " + error.text));
    case platform::RestoreStep::SetAside: return std::unexpected(err_move_config_aside(error));
    // Leaves the switch for the general restore error below, which also gives the function a
    // return value on every path.
    case platform::RestoreStep::MoveIn: break;
  }
  return std::unexpected(AppError::internal("restore config backup: " + error.text));
}

}  // namespace

std::optional<StateFile> parse_state_file(std::string_view which) {
  if (which == kWhichSettings) return StateFile::Settings;
  if (which == kWhichProvenance) return StateFile::Provenance;
  return std::nullopt;
}

LoadStatus state_file_status(const ConfigHealth& health, StateFile file) {
  return file == StateFile::Settings ? health.settings_status : health.provenance_status;
}

Expected<void, AppError> reset_state_file(StateFile file) {
  if (file == StateFile::Provenance) {
    TRY(save_provenance(ProvenanceStore{}));
  } else {
    // Held to the end of the branch, so the saved defaults and the updater switch change together
    // as seen by other holders of the lock. set_morva_sparkle_env does not take this lock itself;
    // apply_morva_self_update_policy does, and calling it here would deadlock. If the save fails,
    // the switch stays untouched.
    const auto mutation = lock_settings_mutation();
    TRY(save_settings(AppSettings::make_default()));
    // The defaults leave the managed app's updater on, whatever was saved.
    TRY(set_morva_sparkle_env(false));
  }
  return {};
}

std::string restored_still_corrupt(std::string_view which) {
  return fmt::format("已从 .bak 还原 {}，但重新读取仍判定为损坏", which);
}

Expected<void, AppError> restore_state_file_backup(StateFile file, std::string_view which) {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::unexpected(AppError::internal(fmt::format("无法定位 {} 数据目录", file_name(file))));
  const std::filesystem::path path = *data_dir / file_name(file);
  const std::filesystem::path backup = platform::sibling_path_with_suffix(path, "bak");
  if (!platform::backup_file_exists(path))
    return std::unexpected(AppError::internal(fmt::format("找不到 {} 的 .bak 备份", which)));

  // The optional lets the lock outlive the if below and last through the swap. It is taken before
  // the backup is parsed, so no writer that honours the lock can change the files between that
  // check and the move.
  std::optional<std::unique_lock<std::mutex>> mutation;
  if (file == StateFile::Settings) mutation.emplace(lock_settings_mutation());
  // A damaged copy would replace a file that may still be good: refuse it
  // before anything is moved.
  if (!readable_state_file(file, backup)) {
    LOG_WARN(kCommandsLogTarget, "config backup unreadable which={}; nothing restored", which);
    return std::unexpected(AppError::internal(restored_still_corrupt(which)));
  }
  return swap_in_backup(path, backup);
}

}  // namespace morva
