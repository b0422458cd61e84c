/*
 * Checks how the size, position and limits of a compact or expanded window are worked out, and how
 * a command applies them to a live window. The first tests feed hand-built placements to
 * window_geometry and compare the numbers. The later ones run set_window_mode on FakeWindow, which
 * answers queries from its public fields and logs changes as text in call order. Fields therefore
 * have to be set before the command runs, and the log is read afterwards.
 */
#include "src/app/window/window_mode.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();

// Position, size and work area are in physical pixels whatever the scale; the rectangles are
// written as x, y, width, height.
WindowPlacement placement(double scale, PhysicalPosition pos, PhysicalSize size, PhysicalRect work) {
  return WindowPlacement{scale, pos, size, work};
}

// A 1920 × 1040 work area at the origin; the window is the compact panel
// at (760, 200).
WindowPlacement desktop() { return placement(1, {760, 200}, {400, 640}, {0, 0, 1920, 1040}); }

// A request is held between a minimum and the work area in logical pixels. The minimum is 960 ×
// 640, itself cut down to a smaller work area: at 800 × 600 both the minimum and the size become
// 800 × 600. Neither drops below 1, so an empty work area still gives 1 × 1.
TEST(WindowGeometry, SizeFollowsModeRequestAndWorkArea) {
  struct Case {
    const char* name;
    WindowMode mode;
    // Empty means no request. Zero, negative, NaN and infinite values must act the same way and
    // give the default 1100 or 720, rather than being clamped to the minimum.
    std::optional<double> width, height;
    WindowPlacement where;
    LogicalSize size;
    // Stays empty in the compact rows, since the panel has no lower bound; its size is also not
    // cut to the work area.
    std::optional<LogicalSize> min_size;
  } cases[] = {
      {"expanded default", WindowMode::Expanded, {}, {}, desktop(), {1100, 720}, LogicalSize{960, 640}},
      {"wider than the work area", WindowMode::Expanded, 3000, {}, desktop(), {1920, 720}, LogicalSize{960, 640}},
      {"below the lower bound", WindowMode::Expanded, 500, 100, desktop(), {960, 640}, LogicalSize{960, 640}},
      {"inside the bounds", WindowMode::Expanded, 1280.5, 900, desktop(), {1280.5, 900}, LogicalSize{960, 640}},
      {"zero width", WindowMode::Expanded, 0, {}, desktop(), {1100, 720}, LogicalSize{960, 640}},
      {"negative width", WindowMode::Expanded, -5, {}, desktop(), {1100, 720}, LogicalSize{960, 640}},
      {"width not a number", WindowMode::Expanded, kNaN, kInf, desktop(), {1100, 720}, LogicalSize{960, 640}},
      {"small work area",
       WindowMode::Expanded,
       {},
       {},
       placement(1, {0, 0}, {400, 640}, {0, 0, 800, 600}),
       {800, 600},
       LogicalSize{800, 600}},
      {"small work area, large request",
       WindowMode::Expanded,
       5000,
       5000,
       placement(1, {0, 0}, {400, 640}, {0, 0, 800, 600}),
       {800, 600},
       LogicalSize{800, 600}},
      {"empty work area",
       WindowMode::Expanded,
       {},
       {},
       placement(1, {0, 0}, {400, 640}, {0, 0, 0, 0}),
       {1, 1},
       LogicalSize{1, 1}},
      {"scale 1.5 reads the work area in logical pixels",
       WindowMode::Expanded,
       3000,
       {},
       placement(1.5, {0, 0}, {600, 960}, {0, 0, 2880, 1560}),
       {1920, 720},
       LogicalSize{960, 640}},
      {"compact ignores the request", WindowMode::Compact, 900, 900, desktop(), {400, 640}, std::nullopt},
      {"compact on a small work area",
       WindowMode::Compact,
       {},
       {},
       placement(1, {0, 0}, {400, 640}, {0, 0, 300, 300}),
       {400, 640},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // In the 1.5 row the 2880 physical pixels become 2880 / 1.5 = 1920 logical ones, so a request
    // of 3000 ends at 1920.
    const WindowGeometry g = window_geometry(c.mode, c.width, c.height, c.where);
    EXPECT_EQ(g.size, c.size) << c.name;
    EXPECT_EQ(g.min_size, c.min_size) << c.name;
    EXPECT_EQ(g.resizable, c.mode == WindowMode::Expanded) << c.name;
    EXPECT_EQ(g.shadow, c.mode == WindowMode::Expanded) << c.name;
  }
}

// The new top-left corner is the old centre minus half the new physical size, then moved into the
// work area. For the bottom edge row the centre is 600 + 320 = 920, 920 − 360 gives 560, and the
// limit 1040 − 720 pulls it to 320. If the window is larger than the area, the left and top edges
// win.
TEST(WindowGeometry, PositionKeepsTheCentreInsideTheWorkArea) {
  struct Case {
    const char* name;
    WindowMode mode;
    WindowPlacement where;
    // Rounded at the end, halves away from zero: a width of 401 puts the centre at 200.5, and
    // 200.5 − 200 = 0.5 becomes 1, while −1000.5 becomes −1001. Values past the 32-bit range stop
    // at its limit instead of wrapping.
    PhysicalPosition position;
  } cases[] = {
      // Centre (960, 520) kept: 960 − 550, 520 − 360.
      {"centre kept", WindowMode::Expanded, desktop(), {410, 160}},
      {"partly off the right edge",
       WindowMode::Compact,
       placement(1, {1800, 100}, {400, 640}, {0, 0, 1920, 1040}),
       {1520, 100}},
      {"off the bottom edge",
       WindowMode::Expanded,
       placement(1, {760, 600}, {400, 640}, {0, 0, 1920, 1040}),
       {410, 320}},
      {"off the left and top edges",
       WindowMode::Compact,
       placement(1, {-300, -50}, {400, 640}, {0, 0, 1920, 1040}),
       {0, 0}},
      {"wider and taller than the work area",
       WindowMode::Compact,
       placement(1, {150, 80}, {400, 640}, {100, 50, 300, 500}),
       {100, 50}},
      {"work area of a second monitor",
       WindowMode::Compact,
       placement(1, {2000, 100}, {1100, 720}, {1920, 0, 1920, 1040}),
       {2350, 140}},
      // Centre 1300 − 825, 680 − 540, in physical pixels of the 1650 × 1080
      // window.
      {"scale 1.5", WindowMode::Expanded, placement(1.5, {1000, 200}, {600, 960}, {0, 0, 2880, 1560}), {475, 140}},
      {"half a pixel rounds away from zero",
       WindowMode::Compact,
       placement(1, {0, 0}, {401, 641}, {0, 0, 1920, 1040}),
       {1, 1}},
      {"negative half a pixel",
       WindowMode::Compact,
       placement(1, {-1001, 0}, {401, 640}, {-1920, 0, 1920, 1040}),
       {-1001, 0}},
      {"beyond the 32-bit range",
       WindowMode::Compact,
       placement(1, {kMaxI32, 0}, {4000000000u, 640}, {kMaxI32, 0, 4000000000u, 1040}),
       {kMaxI32, 0}},
  };
  for (const Case& c : cases) {
    // No size is requested, so the expected corners rest on the default 1100 × 720 and the panel's
    // 400 × 640; changing either default shifts these rows.
    const WindowGeometry g = window_geometry(c.mode, std::nullopt, std::nullopt, c.where);
    EXPECT_EQ(g.position, c.position) << c.name;
  }
}

TEST(WindowGeometry, LogPositionIsThePhysicalPositionOverTheScaleBeforeRounding) {
  const WindowGeometry g =
      window_geometry(WindowMode::Expanded, {}, {}, placement(1.5, {1000, 200}, {600, 960}, {0, 0, 2880, 1560}));
  EXPECT_DOUBLE_EQ(g.log_x, 475 / 1.5);
  EXPECT_DOUBLE_EQ(g.log_y, 140 / 1.5);

  // The centre is 801 / 2 = 400.5 and the panel is 800 physical pixels wide, so the left edge lies
  // at 0.5. Divided by the scale of 2 that is 0.25; rounding first would give 1 / 2 = 0.5.
  const WindowGeometry half =
      window_geometry(WindowMode::Compact, {}, {}, placement(2, {0, 0}, {801, 1280}, {0, 0, 3840, 2080}));
  EXPECT_DOUBLE_EQ(half.log_x, 0.25);
  EXPECT_EQ(half.position.x, 1);
}

TEST(WindowGeometry, ScaleFactorBelowTheFloorCountsAsTheFloor) {
  // At 0.1 a 192 × 104 physical work area is 1920 × 1040 logical.
  for (double scale : {0.0, 0.05, -1.0}) {
    // The request of 3000 makes the floor visible. With 0.05 taken literally the area would be 192
    // / 0.05 = 3840 wide and 3000 would pass through; with the floor of 0.1 it is cut to 1920.
    const WindowGeometry g =
        window_geometry(WindowMode::Expanded, 3000, {}, placement(scale, {0, 0}, {40, 64}, {0, 0, 192, 104}));
    EXPECT_EQ(g.size, (LogicalSize{1920, 720})) << scale;
  }
}

// The area starts at the window's corner, and each side is the larger of the window's and the
// scaled panel's. At 1.5 the panel is 600 × 960, which beats 300 × 700; at 1 the window's 2000 ×
// 1200 beats 400 × 640.
TEST(WindowGeometry, FallbackWorkAreaHoldsTheWindowAndTheCompactPanel) {
  EXPECT_EQ(fallback_work_area({10, 20}, {300, 700}, 1.5), (PhysicalRect{10, 20, 600, 960}));
  EXPECT_EQ(fallback_work_area({-5, 0}, {2000, 1200}, 1), (PhysicalRect{-5, 0, 2000, 1200}));
}

TEST(WindowMode, TextsAndResultJson) {
  EXPECT_EQ(parse_window_mode("compact"), WindowMode::Compact);
  EXPECT_EQ(parse_window_mode("expanded"), WindowMode::Expanded);
  // Matching is exact: neither case nor surrounding blanks are forgiven, and unknown text gives an
  // empty result instead of a default mode.
  for (const char* text : {"Compact", "EXPANDED", " compact", "", "full"})
    EXPECT_EQ(parse_window_mode(text), std::nullopt);
  // Comparing the whole text also pins the member order and the trailing .0 of a whole number.
  EXPECT_EQ(json::compact(json::to_json(WindowModeResult{WindowMode::Expanded, 1100, 720.5})),
            R"({"mode":"expanded","width":1100.0,"height":720.5})");
}

// ---- the command against a fake window ----

class FakeWindow : public MainWindowGeometry {
 public:
  bool maximized = false;
  // Carries its own failure: a test assigns an error here, because scale_factor does not look at
  // the failing map. The two work areas below work the same way.
  Expected<double, std::string> scale = 1.0;
  PhysicalPosition position{760, 200};
  PhysicalSize size{400, 640};
  // Has three outcomes to tell apart: a rectangle, no monitor (an empty optional inside a
  // success), and an error.
  Expected<std::optional<PhysicalRect>, std::string> current_area =
      std::optional<PhysicalRect>(PhysicalRect{0, 0, 1920, 1040});
  // Empty by default, so a test that takes away the current monitor reaches the last fallback
  // unless it fills this in.
  Expected<std::optional<PhysicalRect>, std::string> primary_area = std::optional<PhysicalRect>();
  // Calls that fail, by name, with "boom".
  std::map<std::string, bool> failing;
  // Holds the attempted changes, including those that failed. Queries such as outer_position leave
  // no entry.
  std::vector<std::string> calls;

  Expected<bool, std::string> is_maximized() override {
    if (auto f = fail("is_maximized")) return std::unexpected(*f);
    return maximized;
  }
  Expected<void, std::string> unmaximize() override { return record("unmaximize"); }
  Expected<double, std::string> scale_factor() override { return scale; }
  Expected<PhysicalPosition, std::string> outer_position() override {
    if (auto f = fail("outer_position")) return std::unexpected(*f);
    return position;
  }
  Expected<PhysicalSize, std::string> outer_size() override {
    if (auto f = fail("outer_size")) return std::unexpected(*f);
    return size;
  }
  Expected<std::optional<PhysicalRect>, std::string> current_monitor_work_area() override { return current_area; }
  Expected<std::optional<PhysicalRect>, std::string> primary_monitor_work_area() override { return primary_area; }
  // The log text contains the arguments, so the method name is passed separately as the key for
  // the failing map.
  Expected<void, std::string> set_min_size(std::optional<LogicalSize> s) override {
    return record(s ? fmt::format("min {}x{}", s->width, s->height) : "min none", "set_min_size");
  }
  Expected<void, std::string> set_size(LogicalSize s) override {
    return record(fmt::format("size {}x{}", s.width, s.height), "set_size");
  }
  Expected<void, std::string> set_resizable(bool on) override {
    return record(fmt::format("resizable {}", on), "set_resizable");
  }
  Expected<void, std::string> set_shadow(bool on) override {
    return record(fmt::format("shadow {}", on), "set_shadow");
  }
  Expected<void, std::string> set_position(PhysicalPosition p) override {
    return record(fmt::format("position {},{}", p.x, p.y), "set_position");
  }

 private:
  // Being present in the map is enough to fail; the mapped bool is not read.
  std::optional<std::string> fail(const std::string& name) {
    if (failing.contains(name)) return std::string("boom");
    return std::nullopt;
  }
  // Logs first and tests for failure second, so a failing step still counts in calls. Without a
  // name the text itself is the key, which is how unmaximize works.
  Expected<void, std::string> record(std::string call, const std::string& name = "") {
    calls.push_back(call);
    if (auto f = fail(name.empty() ? call : name)) return std::unexpected(*f);
    return {};
  }
};

TEST(SetWindowMode, AppliesTheStepsInOrder) {
  FakeWindow window;
  auto expanded = set_window_mode(&window, WindowMode::Expanded, std::nullopt, std::nullopt);
  ASSERT_TRUE(expanded) << expanded.error().message;
  EXPECT_EQ(expanded->width, 1100);
  EXPECT_EQ(expanded->height, 720);
  // Growing sets the size before the minimum. Shrinking below runs the other way and lifts the
  // minimum first, as a 960 × 640 minimum would contradict the 400 × 640 panel.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"shadow true", "resizable true", "size 1100x720", "min 960x640",
                                                    "position 410,160"}));

  FakeWindow compact;
  auto result = set_window_mode(&compact, WindowMode::Compact, 900, 900);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->mode, WindowMode::Compact);
  // The request of 900 × 900 leaves no trace, and the corner stays at 760,200 because the size and
  // hence the centre are unchanged.
  EXPECT_EQ(compact.calls, (std::vector<std::string>{"min none", "size 400x640", "resizable false", "shadow false",
                                                     "position 760,200"}));
}

TEST(SetWindowMode, RestoresAMaximizedWindowBeforeResizing) {
  FakeWindow window;
  window.maximized = true;
  ASSERT_TRUE(set_window_mode(&window, WindowMode::Compact, {}, {}));
  // Has to stop the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(window.calls.empty());
  EXPECT_EQ(window.calls.front(), "unmaximize");

  // A failing maximize test or restore does not stop the switch.
  FakeWindow failing;
  failing.maximized = true;
  failing.failing = {{"unmaximize", true}};
  EXPECT_TRUE(set_window_mode(&failing, WindowMode::Compact, {}, {}));
  FakeWindow unknown;
  unknown.failing = {{"is_maximized", true}};
  EXPECT_TRUE(set_window_mode(&unknown, WindowMode::Compact, {}, {}));
}

TEST(SetWindowMode, FatalStepsFailWithTheirLabelAndStop) {
  struct Case {
    WindowMode mode;
    const char* call;
    // The step's label, a colon and the error text from the window.
    const char* message;
    // Zero for the two queries, which fail before anything has been changed. The setter rows count
    // up in the order of the mode's steps, so reordering the steps changes these numbers.
    size_t calls_made;  // including the failing one
  } cases[] = {
      {WindowMode::Expanded, "outer_position", "window position: boom", 0},
      {WindowMode::Expanded, "outer_size", "window size: boom", 0},
      {WindowMode::Compact, "set_min_size", "window min size: boom", 1},
      {WindowMode::Compact, "set_size", "window resize: boom", 2},
      {WindowMode::Compact, "set_resizable", "window resizable: boom", 3},
      {WindowMode::Expanded, "set_resizable", "window resizable: boom", 2},
      {WindowMode::Expanded, "set_size", "window resize: boom", 3},
      {WindowMode::Expanded, "set_min_size", "window min size: boom", 4},
      {WindowMode::Expanded, "set_position", "window reposition: boom", 5},
  };
  for (const Case& c : cases) {
    // A new window for each row, so the count of calls starts from zero.
    FakeWindow window;
    window.failing = {{c.call, true}};
    auto result = set_window_mode(&window, c.mode, {}, {});
    ASSERT_FALSE(result) << c.call;
    EXPECT_EQ(result.error().kind, AppError::Kind::Internal);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(window.calls.size(), c.calls_made) << c.call;
  }

  // A null window is answered with an error instead of being dereferenced.
  EXPECT_EQ(set_window_mode(nullptr, WindowMode::Compact, {}, {}).error().message, "main window unavailable");
}

TEST(SetWindowMode, UnreportedFailuresFallBack) {
  // A failing shadow switch is ignored.
  FakeWindow shadow;
  shadow.failing = {{"set_shadow", true}};
  // Both modes are tried because the shadow step comes first when expanding but after the resize
  // when shrinking.
  EXPECT_TRUE(set_window_mode(&shadow, WindowMode::Expanded, {}, {}));
  EXPECT_TRUE(set_window_mode(&shadow, WindowMode::Compact, {}, {}));

  // An unreadable scale factor counts as 1: the 1.5 work area is read as is.
  FakeWindow scale;
  scale.scale = std::unexpected(std::string("no scale"));
  scale.current_area = std::optional<PhysicalRect>(PhysicalRect{0, 0, 2880, 1560});
  // At a scale of 1 the request of 3000 is cut to 2880; a scale of 1.5 would have given 1920.
  EXPECT_EQ(set_window_mode(&scale, WindowMode::Expanded, 3000, {})->width, 2880);

  // No current monitor: the primary one's work area.
  FakeWindow primary;
  primary.current_area = std::unexpected(std::string("no monitor"));
  primary.primary_area = std::optional<PhysicalRect>(PhysicalRect{0, 0, 1280, 800});
  EXPECT_EQ(set_window_mode(&primary, WindowMode::Expanded, 3000, {})->width, 1280);

  // Neither: a rectangle at the window as large as the window.
  FakeWindow none;
  none.current_area = std::optional<PhysicalRect>();
  none.position = {50, 60};
  none.size = {1200, 800};
  // The fallback area is 1200 × 800 at (50, 60), so 3000 × 3000 is cut to exactly the window's
  // present size and the position does not move.
  auto result = set_window_mode(&none, WindowMode::Expanded, 3000, 3000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->width, 1200);
  EXPECT_EQ(result->height, 800);
  EXPECT_EQ(none.calls.back(), "position 50,60");
}

TEST(SetWindowMode, LogsTheAppliedGeometry) {
  testing::LogCapture log;
  FakeWindow window;
  window.scale = 1.5;
  window.position = {1000, 200};
  window.size = {600, 960};
  window.current_area = std::optional<PhysicalRect>(PhysicalRect{0, 0, 2880, 1560});
  ASSERT_TRUE(set_window_mode(&window, WindowMode::Expanded, {}, {}));
  EXPECT_EQ(window.calls.back(), "position 475,140");
  EXPECT_TRUE(log.contains("[INFO] [morva_app_manager_lib::app::window_mode]"));
  // The log gives the logical, unrounded position, while the window received the physical 475,140.
  // Formatting the same quotients here yields the same digits.
  EXPECT_TRUE(
      log.contains(fmt::format("window mode applied mode=Expanded size=1100x720 pos={},{}", 475 / 1.5, 140 / 1.5)))
      << fmt::format("{}", fmt::join(log.lines(), "\n"));
}

}  // namespace
}  // namespace morva
