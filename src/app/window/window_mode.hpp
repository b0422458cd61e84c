#pragma once
// The main window's two modes: the compact panel (400 × 640, fixed size) and
// the expanded window (1100 × 720 unless the interface asks for another size,
// resizable, kept inside the work area of its monitor). A switch keeps the
// window's centre where it was, as far as the work area allows.
//
// Sizes the interface sends and receives are logical pixels; the window
// system reports positions, sizes and monitors in physical pixels
// (physical = logical × scale factor). The arithmetic is one pure function,
// window_geometry; set_window_mode only reads the window, calls it and
// applies the result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kWindowModeLogTarget = "morva_app_manager_lib::app::window_mode";

enum class WindowMode { Compact, Expanded };
inline constexpr json::EnumTexts<WindowMode, 2> kWindowModeTexts{
    "WindowMode", {WindowMode::Compact, WindowMode::Expanded}, {"compact", "expanded"}};

// "compact", "expanded".
std::string_view to_string(WindowMode mode);
// The text exactly as the interface sends it; none for any other text.
std::optional<WindowMode> parse_window_mode(std::string_view text);
// "Compact", "Expanded", as log lines write it.
std::string_view log_name(WindowMode mode);

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

inline constexpr LogicalSize kCompactSize{400, 640};
inline constexpr LogicalSize kExpandedDefaultSize{1100, 720};
// The expanded window's lower bounds, and its largest minimum size.
inline constexpr LogicalSize kExpandedLowerBound{960, 640};
inline constexpr double kMinScaleFactor = 0.1;

// What a switch reads of the window before it changes anything.
struct WindowPlacement {
  double scale_factor = 1;  // as the window reports it (raised to 0.1 inside)
  PhysicalPosition outer_position;
  PhysicalSize outer_size;
  PhysicalRect work_area;
};

// What a switch applies.
struct WindowGeometry {
  LogicalSize size;                     // the applied size, logical
  std::optional<LogicalSize> min_size;  // none: no minimum (compact)
  bool resizable = false;
  bool shadow = false;
  PhysicalPosition position;  // the new outer position
  double log_x = 0;           // the position ÷ scale factor, before rounding
  double log_y = 0;
};

// The size for the mode: compact ignores the request; expanded takes each
// requested axis that is finite and above zero (else the default) and keeps
// it between the work area's bounds.
LogicalSize target_window_size(WindowMode mode, std::optional<double> width, std::optional<double> height,
                               double scale_factor, const PhysicalRect& work_area);

// The whole switch: size, minimum size, flags and the centre-keeping position.
WindowGeometry window_geometry(WindowMode mode, std::optional<double> width, std::optional<double> height,
                               const WindowPlacement& placement);

// The work area when no monitor can tell it: a rectangle at the window's
// position, at least as large as the window and as the compact panel.
PhysicalRect fallback_work_area(const PhysicalPosition& position, const PhysicalSize& size, double scale_factor);

// The calls window mode makes on the main window. Errors are the window
// system's texts.
class MainWindowGeometry {
 public:
  virtual ~MainWindowGeometry() = default;

  virtual Expected<bool, std::string> is_maximized() = 0;
  virtual Expected<void, std::string> unmaximize() = 0;
  virtual Expected<double, std::string> scale_factor() = 0;
  virtual Expected<PhysicalPosition, std::string> outer_position() = 0;
  virtual Expected<PhysicalSize, std::string> outer_size() = 0;
  // The work area of the monitor that holds the window; none without one.
  virtual Expected<std::optional<PhysicalRect>, std::string> current_monitor_work_area() = 0;
  virtual Expected<std::optional<PhysicalRect>, std::string> primary_monitor_work_area() = 0;
  // None clears the minimum size.
  virtual Expected<void, std::string> set_min_size(std::optional<LogicalSize> size) = 0;
  virtual Expected<void, std::string> set_size(LogicalSize size) = 0;
  virtual Expected<void, std::string> set_resizable(bool resizable) = 0;
  virtual Expected<void, std::string> set_shadow(bool shadow) = 0;
  virtual Expected<void, std::string> set_position(PhysicalPosition position) = 0;
};

struct WindowModeResult {
  WindowMode mode = WindowMode::Compact;
  double width = 0;
  double height = 0;

  static constexpr auto fields =
      std::tuple{json::field("mode", &WindowModeResult::mode), json::field("width", &WindowModeResult::width),
                 json::field("height", &WindowModeResult::height)};
};

// The command set_window_mode on the window labelled "main" (null when it
// does not exist). Fails with Internal "main window unavailable" or
// "window <step>: <error>"; a failure leaves the steps before it applied.
Expected<WindowModeResult, AppError> set_window_mode(MainWindowGeometry* main_window, WindowMode mode,
                                                     std::optional<double> width, std::optional<double> height);

// set_window_mode on the app's main window, through the shell's window calls.
Expected<WindowModeResult, AppError> set_main_window_mode(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                          std::optional<double> height);

}  // namespace morva
