#pragma once
// Log targets shared by several modules of the manager.

namespace morva {

// The library's own target: the desktop program's start-up and the shell
// commands.
inline constexpr const char* kShellLogTarget = "morva_app_manager_lib";
inline constexpr const char* kCommandsLogTarget = "morva_app_manager_lib::commands";
// The update flows of the managed app, which quitting also speaks for.
inline constexpr const char* kMacUpdateLogTarget = "morva_app_manager_lib::app::mac_update";
inline constexpr const char* kWinUpdateLogTarget = "morva_app_manager_lib::app::win_update";
// The staging area and its download cache.
inline constexpr const char* kStagingLogTarget = "morva_app_manager_lib::app::staging";

}  // namespace morva
