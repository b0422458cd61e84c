#pragma once
// Log targets of the desktop shell's layers.
#include <string_view>

namespace morva {

// The window-system and web-view layers of the shell; the log files keep
// only their warnings and errors.
inline constexpr std::string_view kWindowSystemLogTarget = "morva_shell::window";
inline constexpr std::string_view kWebViewLogTarget = "morva_shell::web_view";

}  // namespace morva
