#pragma once
// Start at sign-in, through the shell's autostart facility.
#include "base/expected.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/core/errors.hpp"

namespace morva {

// get_autostart and set_autostart: Internal "autostart: unavailable" without
// the facility, "autostart: <error>" when it fails.
Expected<bool, AppError> get_autostart(AppHandle& app);
Expected<void, AppError> set_autostart(AppHandle& app, bool enabled);

}  // namespace morva
