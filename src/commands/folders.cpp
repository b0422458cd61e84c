/*
 * Finds a folder, creates it if needed and hands it to the desktop; the two commands differ only
 * in the folder and the texts they pass to open_folder.
 */
#include "src/commands/folders.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/app/store/logging.hpp"
#include "src/app/store/paths.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

Expected<void, AppError> open_folder(AppHandle& app, const std::filesystem::path& dir, std::string_view log_line,
                                     std::string_view failure) {
  std::error_code ec;
  // The error_code overload reports a failure through ec instead of throwing. A folder that
  // already exists is no error.
  std::filesystem::create_directories(dir, ec);
  // Logged before the opener runs, so the path is on record even when opening fails.
  LOG_INFO(kCommandsLogTarget, "{} path={}", log_line, dir.string());
  if (auto opened = open_with_desktop(app, dir.string()); !opened)
    return std::unexpected(AppError::internal(fmt::format("{}: {}", failure, opened.error())));
  return {};
}

Expected<void, AppError> open_logs_dir(AppHandle& app) {
  const std::optional<std::filesystem::path> dir = app_log_dir();
  // Without a folder nothing is created or logged.
  if (!dir) return std::unexpected(AppError::internal("无法定位日志目录"));
  return open_folder(app, *dir, "open logs dir", "打开日志目录失败");
}

Expected<void, AppError> open_morva_home(AppHandle& app) {
  const std::optional<std::filesystem::path> dir = paths::morva_home();
  if (!dir) return std::unexpected(AppError::internal("无法定位 Morva 数据目录"));
  return open_folder(app, *dir, "open Morva home", "打开 Morva 数据目录失败");
}

}  // namespace morva
