#pragma once
// Log targets shared by several modules of the manager.

namespace morva {

inline constexpr const char* kCommandsLogTarget = "morva_app_manager_lib::commands";

}  // namespace morva
