#pragma once
// Log targets shared by several modules of the Windows engine.
#include <string_view>

namespace morva_win_engine {

// Commands run on the system: PowerShell, curl, MSIX registration, dependencies.
inline constexpr std::string_view kSysLogTarget = "morva_win_engine::sys";
// The portable copy: its files, its install and its uninstall.
inline constexpr std::string_view kPortableLogTarget = "morva_win_engine::portable";

}  // namespace morva_win_engine
