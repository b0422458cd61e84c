#pragma once
// open_logs_dir and open_morva_home: the folder, created when missing,
// handed to the desktop's file manager.
#include "base/expected.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/core/errors.hpp"

namespace morva {

Expected<void, AppError> open_logs_dir(AppHandle& app);
Expected<void, AppError> open_morva_home(AppHandle& app);

}  // namespace morva
