#pragma once
// open_logs_dir and open_morva_home: the folder, created when missing,
// handed to the desktop's file manager.
#include <filesystem>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The folder, created with its parents (a failure is left to the opener),
// logged as "{log_line} path={}" and handed to the opener; its refusal is
// the internal error "{failure}: {}".
Expected<void, AppError> open_folder(AppHandle& app, const std::filesystem::path& dir, std::string_view log_line,
                                     std::string_view failure);

Expected<void, AppError> open_logs_dir(AppHandle& app);
Expected<void, AppError> open_morva_home(AppHandle& app);

}  // namespace morva
