#pragma once
// The main window of the desktop shell as the rest of the program sees it:
// presentation (show, hide, focus, minimise), the page inside it (events to
// the page, scripts run in it) and its placement on screen. Every call is
// forwarded to the window system's thread and waited for; a failure is the
// window system's text.
//
// Positions and sizes in the placement calls are physical pixels, except
// where a name says logical.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace morva::shell {

using WindowResult = Expected<void, std::string>;

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};
struct Extent {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct Area {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
struct LogicalExtent {
  double width = 0;
  double height = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  // The window's label; the application's one window is "main".
  virtual std::string label() const = 0;

  // --- presentation ---
  virtual WindowResult show() = 0;
  virtual WindowResult hide() = 0;
  virtual WindowResult focus() = 0;
  virtual WindowResult unminimize() = 0;
  virtual WindowResult minimize() = 0;
  // Asks the window to close: raises the close request the application
  // decides on, it does not close the window by itself.
  virtual WindowResult request_close() = 0;
  virtual WindowResult set_title(std::string title) = 0;
  virtual Expected<bool, std::string> is_focused() = 0;
  // The informational kind of attention request (a flashing task-bar entry,
  // not a modal alert).
  virtual WindowResult request_user_attention() = 0;

  // --- the page ---
  // Sends an event with a JSON payload (its compact text) to every listener
  // of the page.
  virtual WindowResult emit(std::string_view event, std::string payload_json) = 0;
  // Runs a script in the page's main frame.
  virtual WindowResult eval_script(std::string script) = 0;

  // --- placement ---
  virtual Expected<bool, std::string> is_maximized() = 0;
  virtual WindowResult unmaximize() = 0;
  virtual Expected<double, std::string> scale_factor() = 0;
  virtual Expected<Point, std::string> outer_position() = 0;
  virtual Expected<Extent, std::string> outer_size() = 0;
  // The work area of the monitor that holds the window; none without one.
  virtual Expected<std::optional<Area>, std::string> current_monitor_work_area() = 0;
  virtual Expected<std::optional<Area>, std::string> primary_monitor_work_area() = 0;
  // None clears the minimum size.
  virtual WindowResult set_min_size(std::optional<LogicalExtent> size) = 0;
  virtual WindowResult set_size(LogicalExtent size) = 0;
  virtual WindowResult set_resizable(bool resizable) = 0;
  virtual WindowResult set_shadow(bool shadow) = 0;
  virtual WindowResult set_position(Point position) = 0;
};

}  // namespace morva::shell
