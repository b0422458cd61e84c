#pragma once
// Log targets of the desktop shell's layers.

namespace morva {

// The window-system and web-view layers of the shell; the log files keep
// only their warnings and errors.
inline constexpr const char* kWindowSystemLogTarget = "morva_shell::window";
inline constexpr const char* kWebViewLogTarget = "morva_shell::web_view";

}  // namespace morva
