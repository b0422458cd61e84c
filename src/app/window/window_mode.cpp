/*
 * Switches the main window between a fixed compact size and a resizable expanded one, keeping it
 * near its old centre and inside the work area. The calculation is separate from the window calls:
 * set_window_mode reads the placement, window_geometry works out the result from those values
 * alone, and the result is then applied step by step. Sizes are logical pixels while positions and
 * work areas are physical, so the scale factor converts between them throughout.
 * ShellWindowGeometry adapts the shell's window to the interface that set_window_mode works on.
 */
#include "src/app/window/window_mode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"

namespace morva {
namespace {

// A scale that is NaN or infinite becomes 1.0, and a finite one is raised to at least
// kMinScaleFactor. Every division by the scale below relies on this.
double effective_scale(double reported) { return std::isfinite(reported) ? std::max(reported, kMinScaleFactor) : 1.0; }

// One axis of the expanded size: the request when usable, else the default,
// kept between the work area's bounds (in logical pixels).
double expanded_axis(std::optional<double> requested, double fallback, double lower_cap, double work_logical) {
  // The lower bound gives way when the work area is smaller than it. With a work area of 800 and a
  // lower_cap of 960, both bounds become 800 and any request ends up as 800; with 1920, a request
  // of 500 is raised to 960. Keeping upper at least as large as lower is what std::clamp requires.
  const double wanted = requested && std::isfinite(*requested) && *requested > 0 ? *requested : fallback;
  const double lower = std::min(std::max(work_logical, 1.0), lower_cap);
  const double upper = std::max(work_logical, lower);
  return std::clamp(wanted, lower, upper);
}

// One axis of the new position, in physical pixels and not yet rounded: the
// window's centre kept, then pulled inside the work area, the leading edge
// winning when the window is larger than the area.
double centred_axis(int32_t outer, uint32_t outer_extent, double target_extent, int32_t work, uint32_t work_extent) {
  // For a window at 100 that is 400 wide and grows to 1000 in an area from 0 to 1920, the centre
  // 300 gives -200. The trailing limit of 920 leaves that alone, and the last step moves it to 0.
  // That step comes last so that the leading edge wins over the trailing one.
  double value = outer + outer_extent / 2.0 - target_extent / 2.0;
  const double trailing_limit = static_cast<double>(work) + work_extent - target_extent;
  if (!std::isnan(trailing_limit)) value = std::min(value, trailing_limit);
  return std::max(value, static_cast<double>(work));
}

int32_t to_pixel(double value) {
  // NaN has no integer form and passes through std::clamp unchanged, so it is dealt with first.
  // The clamp comes before the cast because converting an out-of-range double is undefined.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(rounded, lo, hi));
}

uint32_t to_extent(double value) {
  // Written as a negation so that NaN gives 0 too, along with zero and negative values.
  if (!(value > 0)) return 0;
  return static_cast<uint32_t>(std::min(std::round(value), static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

AppError window_error(std::string_view step, const std::string& error) {
  return AppError::internal(fmt::format("window {}: {}", step, error));
}

// The work area of the window's monitor, else of the primary monitor, else
// the fallback rectangle.
PhysicalRect find_work_area(MainWindowGeometry& window, const PhysicalPosition& position, const PhysicalSize& size,
                            double scale) {
  // The first test asks whether the call succeeded, the second whether there is a monitor. A
  // failure and an absent monitor both lead to the next choice, so this function never reports an
  // error.
  if (auto current = window.current_monitor_work_area(); current && *current) return **current;
  if (auto primary = window.primary_monitor_work_area(); primary && *primary) return **primary;
  return fallback_work_area(position, size, scale);
}

}  // namespace

std::string_view to_string(WindowMode mode) { return kWindowModeTexts.to_string(mode); }

std::string_view log_name(WindowMode mode) { return mode == WindowMode::Compact ? "Compact" : "Expanded"; }

std::optional<WindowMode> parse_window_mode(std::string_view text) { return kWindowModeTexts.parse(text); }

LogicalSize target_window_size(WindowMode mode, std::optional<double> width, std::optional<double> height,
                               double scale_factor, const PhysicalRect& work_area) {
  if (mode == WindowMode::Compact) return kCompactSize;
  const double scale = effective_scale(scale_factor);
  return LogicalSize{
      expanded_axis(width, kExpandedDefaultSize.width, kExpandedLowerBound.width, work_area.width / scale),
      expanded_axis(height, kExpandedDefaultSize.height, kExpandedLowerBound.height, work_area.height / scale),
  };
}

WindowGeometry window_geometry(WindowMode mode, std::optional<double> width, std::optional<double> height,
                               const WindowPlacement& placement) {
  const double scale = effective_scale(placement.scale_factor);
  const PhysicalRect& work = placement.work_area;

  WindowGeometry geometry;
  geometry.size = target_window_size(mode, width, height, scale, work);
  if (mode == WindowMode::Expanded) {
    // The minimum must not exceed the size itself. If a small work area has cut the width to 800
    // against a bound of 960, the minimum width becomes 800 as well.
    geometry.min_size = LogicalSize{std::min(geometry.size.width, kExpandedLowerBound.width),
                                    std::min(geometry.size.height, kExpandedLowerBound.height)};
    geometry.resizable = true;
    geometry.shadow = true;
  }

  // The logical size is multiplied by the scale because the outer position and the work area are
  // physical: 400 logical pixels at a scale of 1.5 take up 600.
  const double x = centred_axis(placement.outer_position.x, placement.outer_size.width, scale * geometry.size.width,
                                work.x, work.width);
  const double y = centred_axis(placement.outer_position.y, placement.outer_size.height, scale * geometry.size.height,
                                work.y, work.height);
  geometry.position = PhysicalPosition{to_pixel(x), to_pixel(y)};
  // The logged position is logical and not rounded, unlike the one applied to the window.
  geometry.log_x = x / scale;
  geometry.log_y = y / scale;
  return geometry;
}

PhysicalRect fallback_work_area(const PhysicalPosition& position, const PhysicalSize& size, double scale_factor) {
  const double scale = effective_scale(scale_factor);
  // The area starts at the window's own corner and is at least as large as the scaled compact
  // size, so the expanded size is bounded by what the window covers already or by the compact
  // size, whichever is larger.
  return PhysicalRect{position.x, position.y, std::max(size.width, to_extent(scale * kCompactSize.width)),
                      std::max(size.height, to_extent(scale * kCompactSize.height))};
}

Expected<WindowModeResult, AppError> set_window_mode(MainWindowGeometry* main_window, WindowMode mode,
                                                     std::optional<double> width, std::optional<double> height) {
  if (!main_window) return std::unexpected(AppError::internal("main window unavailable"));
  MainWindowGeometry& window = *main_window;

  // A maximized window would ignore the new size; failures here do not matter.
  if (auto maximized = window.is_maximized(); maximized && *maximized) (void)window.unmaximize();

  WindowPlacement placement;
  // An unreadable scale falls back to 1.0, whereas the position and size that follow are required
  // and end the call before any size is changed.
  placement.scale_factor = window.scale_factor().value_or(1.0);
  auto position = window.outer_position();
  if (!position) return std::unexpected(window_error("position", position.error()));
  auto size = window.outer_size();
  if (!size) return std::unexpected(window_error("size", size.error()));
  placement.outer_position = *position;
  placement.outer_size = *size;
  placement.work_area = find_work_area(window, *position, *size, placement.scale_factor);

  const WindowGeometry geometry = window_geometry(mode, width, height, placement);

  if (mode == WindowMode::Compact) {
    // The old minimum is lifted before shrinking, since it could hold the window above the compact
    // size, and resizing is locked only once the size is set. A failed step returns at once and
    // leaves the earlier ones applied; a shadow failure is ignored.
    if (auto r = window.set_min_size(std::nullopt); !r) return std::unexpected(window_error("min size", r.error()));
    if (auto r = window.set_size(geometry.size); !r) return std::unexpected(window_error("resize", r.error()));
    if (auto r = window.set_resizable(false); !r) return std::unexpected(window_error("resizable", r.error()));
    (void)window.set_shadow(false);
  } else {
    (void)window.set_shadow(true);
    // The opposite order to compact: the window is made resizable first, then enlarged, and the
    // minimum is set only when the size already satisfies it.
    if (auto r = window.set_resizable(true); !r) return std::unexpected(window_error("resizable", r.error()));
    if (auto r = window.set_size(geometry.size); !r) return std::unexpected(window_error("resize", r.error()));
    if (auto r = window.set_min_size(geometry.min_size); !r)
      return std::unexpected(window_error("min size", r.error()));
  }
  if (auto r = window.set_position(geometry.position); !r)
    return std::unexpected(window_error("reposition", r.error()));

  LOG_INFO(kWindowModeLogTarget, "window mode applied mode={} size={}x{} pos={},{}", log_name(mode),
           geometry.size.width, geometry.size.height, geometry.log_x, geometry.log_y);
  return WindowModeResult{mode, geometry.size.width, geometry.size.height};
}

// --- on the shell's main window --------------------------------------------------------

namespace {

// The main window's placement calls in the terms of window mode.
class ShellWindowGeometry final : public MainWindowGeometry {
 public:
  // Keeps only a reference, so the window must outlive the adapter.
  explicit ShellWindowGeometry(shell::Window& window) : window_(window) {}

  Expected<bool, std::string> is_maximized() override { return window_.is_maximized(); }
  Expected<void, std::string> unmaximize() override { return window_.unmaximize(); }
  Expected<double, std::string> scale_factor() override { return window_.scale_factor(); }
  Expected<PhysicalPosition, std::string> outer_position() override {
    auto p = window_.outer_position();
    if (!p) return std::unexpected(std::move(p.error()));
    return PhysicalPosition{p->x, p->y};
  }
  Expected<PhysicalSize, std::string> outer_size() override {
    auto e = window_.outer_size();
    if (!e) return std::unexpected(std::move(e.error()));
    return PhysicalSize{e->width, e->height};
  }
  Expected<std::optional<PhysicalRect>, std::string> current_monitor_work_area() override {
    return to_rect(window_.current_monitor_work_area());
  }
  Expected<std::optional<PhysicalRect>, std::string> primary_monitor_work_area() override {
    return to_rect(window_.primary_monitor_work_area());
  }
  Expected<void, std::string> set_min_size(std::optional<LogicalSize> size) override {
    if (!size) return window_.set_min_size(std::nullopt);
    return window_.set_min_size(shell::LogicalExtent{size->width, size->height});
  }
  Expected<void, std::string> set_size(LogicalSize size) override {
    return window_.set_size(shell::LogicalExtent{size.width, size.height});
  }
  Expected<void, std::string> set_resizable(bool resizable) override { return window_.set_resizable(resizable); }
  Expected<void, std::string> set_shadow(bool shadow) override { return window_.set_shadow(shadow); }
  Expected<void, std::string> set_position(PhysicalPosition position) override {
    return window_.set_position(shell::Point{position.x, position.y});
  }

 private:
  static Expected<std::optional<PhysicalRect>, std::string> to_rect(
      Expected<std::optional<shell::Area>, std::string> area) {
    if (!area) return std::unexpected(std::move(area.error()));
    // No monitor is a successful answer without a value, kept apart from the error above, though
    // find_work_area moves on after either.
    if (!*area) return std::optional<PhysicalRect>{};
    return std::optional<PhysicalRect>(PhysicalRect{(*area)->x, (*area)->y, (*area)->width, (*area)->height});
  }

  shell::Window& window_;
};

}  // namespace

Expected<WindowModeResult, AppError> set_main_window_mode(AppHandle& app, WindowMode mode, std::optional<double> width,
                                                          std::optional<double> height) {
  // Passed on as null so that the error for a missing window is made in one place.
  if (!app.main_window) return set_window_mode(nullptr, mode, width, height);
  // Living on the stack is enough, because set_window_mode uses the adapter only during the call.
  ShellWindowGeometry geometry(*app.main_window);
  return set_window_mode(&geometry, mode, width, height);
}

}  // namespace morva
