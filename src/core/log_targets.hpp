#pragma once
// Log targets shared by several modules of the manager.
#include <string_view>

namespace morva {

// The library's own target: the desktop program's start-up and the shell
// commands.
inline constexpr std::string_view kShellLogTarget = "morva_app_manager_lib";
inline constexpr std::string_view kCommandsLogTarget = "morva_app_manager_lib::commands";
// The update flows of the managed app, which quitting also speaks for.
inline constexpr std::string_view kMacUpdateLogTarget = "morva_app_manager_lib::app::mac_update";
inline constexpr std::string_view kWinUpdateLogTarget = "morva_app_manager_lib::app::win_update";
// The staging area and its download cache.
inline constexpr std::string_view kStagingLogTarget = "morva_app_manager_lib::app::staging";

}  // namespace morva
