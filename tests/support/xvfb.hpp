#pragma once
// Test support for real window-system programs: a private X server (Xvfb)
// per test, and the few Xlib look-ups a test of a desktop window needs —
// find a mapped top-level window by its title, take a screenshot of it,
// count pixels of a colour, ask it to close.
//
// There is no window manager on the server: a GTK window is a direct child
// of the root window, placed and sized as the program asks, and mapped as
// soon as the program shows it.
//
//   IsolatedHome home;
//   XvfbDisplay x;
//   x.export_to(home.env());                  // DISPLAY and XAUTHORITY
//   Spawned app(MORVA_MANAGER_EXE);
//   auto window = x.wait_for_window("Morva App Manager", std::chrono::seconds(20));
//   ASSERT_TRUE(window);
//   Screenshot shot = x.wait_for_colour(*window, Rgb{0x1f, 0x24, 0x30}, 0.5, std::chrono::seconds(10));
//   shot.save_png(home.root() / "window.png");
//   EXPECT_GT(count_near(shot, Rgb{0x1f, 0x24, 0x30}), shot.pixel_count() / 2);
//   x.request_close(*window);
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch.hpp"

namespace morva::testing {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A mapped top-level window: its X id, title and place on the screen
// (absolute, in physical pixels).
struct XWindow {
  unsigned long id = 0;
  std::string title;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

// The pixels of a screen area, row by row, three bytes (R, G, B) each.
struct Screenshot {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> rgb;

  std::size_t pixel_count() const { return std::size_t{width} * height; }
  Rgb at(unsigned x, unsigned y) const;
  // Writes an uncompressed PNG (or a binary PPM) for a person or the file
  // viewer to inspect; false when the file cannot be written.
  bool save_png(const std::filesystem::path& file) const;
  bool save_ppm(const std::filesystem::path& file) const;
};

// The whole screen of the X display `name` (":17"), reached as any client
// reaches it (with XAUTHORITY's cookie); none when it cannot be read.
std::optional<Screenshot> screenshot_of_screen(const std::string& name);

// The number of pixels whose every channel is within `tolerance` of `colour`.
std::size_t count_near(const Screenshot& shot, Rgb colour, int tolerance = 8);

// An Xvfb server of its own, 1280x800 at 24 bits, reached only through its
// local socket and only with its own authorization cookie. The constructor
// returns once the server accepts connections (it throws std::runtime_error
// with the server's output when it does not start within 20 s); the
// destructor stops and reaps it. The display number is chosen by the server
// itself (-displayfd), so tests running in parallel each get a free one.
// Should the test process die without the destructor, the server gets
// SIGTERM (parent-death signal) and the window programs connected to it end
// with it. That signal follows the creating thread: create the display on
// the thread that runs the test, not on a helper thread that ends early.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // The display name for DISPLAY, e.g. ":17".
  const std::string& name() const { return name_; }
  // The authorization file a client needs in XAUTHORITY.
  const std::filesystem::path& xauthority() const { return xauthority_; }
  pid_t server_pid() const { return pid_; }

  // Sets DISPLAY and XAUTHORITY (for the test's child processes) and
  // clears WAYLAND_DISPLAY, so GTK programs started afterwards use this
  // server.
  void export_to(EnvOverride& env) const;

  // --- look-ups through the test's own connection to the server ---

  // The mapped top-level windows.
  std::vector<XWindow> mapped_windows();
  // Their titles (_NET_WM_NAME, else WM_NAME; "" for an untitled one).
  std::vector<std::string> mapped_window_titles();
  // Waits until a mapped top-level window titled exactly `title` exists and
  // returns it; nothing when none appears within `timeout`. Wakes on the
  // server's map and property events, so the moment it returns is within a
  // few milliseconds of the map.
  std::optional<XWindow> wait_for_window(std::string_view title, std::chrono::milliseconds timeout);
  // Waits until no mapped top-level window has this title; false on timeout.
  bool wait_for_window_gone(std::string_view title, std::chrono::milliseconds timeout);
  // The window's area as it is on the screen now, child windows included
  // (read from the root window at the window's absolute position, clipped
  // to the screen). An empty screenshot when the window is gone.
  Screenshot screenshot(const XWindow& window);
  // Takes screenshots of the window until at least `fraction` of its pixels
  // are near `colour` (a window is mapped before its content is drawn) or
  // `timeout` passes; the last screenshot either way.
  Screenshot wait_for_colour(const XWindow& window, Rgb colour, double fraction, std::chrono::milliseconds timeout,
                             int tolerance = 8);
  // The window's picture once it has stayed the same for `hold` (the view
  // has drawn what came before and no entrance or sheet still moves); nothing
  // when it keeps changing until `timeout`. A starved renderer can pause
  // between frames, so the hold is long against the time between frames.
  std::optional<Screenshot> wait_for_still(const XWindow& window, std::chrono::milliseconds timeout,
                                           std::chrono::milliseconds hold = std::chrono::seconds(1));
  // Sends the window manager's close request (WM_PROTOCOLS /
  // WM_DELETE_WINDOW) to the window, as a window manager would when the user
  // closes it; false when the window is gone or does not take that request.
  bool request_close(const XWindow& window);
  // Gives the window the keyboard focus and types the keys (X key names:
  // "Tab", "Return", "Escape", ...; "shift+Tab" holds Shift) through the
  // server's test extension, one after the other with a short pause for the
  // page to follow.
  void press_keys(const XWindow& window, const std::vector<std::string>& keys);
  // Resizes the window as a user dragging its edge would (there is no window
  // manager to ask); false when the window is gone.
  bool resize(const XWindow& window, unsigned width, unsigned height);
  // The window as it is once its size is width x height, or as it was when
  // `timeout` passed (nothing when it is gone).
  std::optional<XWindow> wait_for_geometry(const XWindow& window, unsigned width, unsigned height,
                                           std::chrono::milliseconds timeout);

 private:
  struct Connection;
  void start_server();
  void stop_server();

  ScratchDir scratch_;
  std::filesystem::path xauthority_;
  std::filesystem::path server_log_;
  std::string name_;
  pid_t pid_ = -1;
  std::unique_ptr<Connection> connection_;
};

}  // namespace morva::testing
