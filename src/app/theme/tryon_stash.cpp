/*
 * Works out the stash path afresh on each call and keeps nothing in memory between calls. Writing
 * returns its failures, while reading and clearing hide theirs, so a reader cannot tell a missing
 * stash from a damaged one.
 */
#include "src/app/theme/tryon_stash.hpp"

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/theme/native_tx.hpp"

namespace morva {

namespace fs = std::filesystem;

Expected<fs::path, AppError> tryon_stash_path() {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::unexpected(AppError::internal("无法定位数据目录"));
  return *data_dir / kTryOnStashFileName;
}

std::optional<TryOnStash> read_tryon_stash() {
  const auto path = tryon_stash_path();
  if (!path) return std::nullopt;
  const auto bytes = platform::read_whole_file(*path);
  if (!bytes) return std::nullopt;
  return morva_theme_engine::tryon_stash_from_slice(*bytes);
}

Expected<void, AppError> write_tryon_stash(std::string_view theme_id, const NativeSettingsSnapshot& settings) {
  const fs::path path = TRY(tryon_stash_path());
  const TryOnStash stash{unix_time_stamp(), std::string(theme_id), settings};
  // Turned into text before the file is touched, so a failure here cannot harm the stash on disk.
  auto text = morva_theme_engine::tryon_stash_text(stash);
  if (!text) return std::unexpected(AppError::internal(fmt::format("试穿备份序列化失败: {}", text.error())));
  // Flushed before the rename, so that a power cut leaves the old stash or
  // the new one, never an empty file.
  if (auto written = platform::write_atomic(path, *text, {.backup = platform::BackupStep::Skip, .new_file_mode = 0600});
      !written)
    return std::unexpected(AppError::internal(fmt::format("写入试穿备份失败: {}", written.error().text)));
  return {};
}

void clear_tryon_stash() {
  const auto path = tryon_stash_path();
  if (!path) return;
  // The error code keeps fs::remove from throwing. A deletion that fails is silent, and the stash
  // can then still be read by a later cancel.
  std::error_code ignored;
  fs::remove(*path, ignored);
}

}  // namespace morva
