#pragma once
// The window system's own events for the page of a window. They reach the
// page like the program's events, through the script bridge's listeners
// (`listen(event, handler)`), with these names and payloads.
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/window.hpp"

namespace morva::shell {

// The window gained or lost the keyboard focus: true or false.
inline constexpr std::string_view kWindowFocusEvent = "window://focus";
// The window's inner size changed: {"width", "height"} in physical pixels.
inline constexpr std::string_view kWindowResizedEvent = "window://resized";
// Files were dropped on the page: {"type": "drop", "paths": [...],
// "position": {"x", "y"}}, the position in physical pixels of the page.
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";

json::Json focus_payload(bool focused);
json::Json resized_payload(Extent size);
json::Json drop_payload(std::span<const std::string> paths, Point position);

}  // namespace morva::shell
