// The demonstration of `make demo` under a private X server: its set-up
// brings the desktop program up over the release source on loopback, an
// install driven through the real window lands where the demo said it
// would, and once the manager closes nothing of the session is left.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"
#include "tests/support/xvfb.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 40s;
// The interface's dark background (the window system prefers no colour
// scheme under Xvfb).
constexpr testing::Rgb kDarkBackground{0x0d, 0x0f, 0x15};
// The middle of the primary button's gradient in the dark scheme: "Install
// Morva" covers a few hundredths of the window, the title bar's logo far less.
constexpr testing::Rgb kPrimaryButton{0x54, 0x92, 0xe4};

// The first match of `pattern` in the file once it is there; its first
// group.
std::optional<std::string> wait_for_text(const fs::path& file, const std::string& pattern) {
  const std::regex wanted(pattern);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  do {
    std::smatch found;
    const std::string text = testing::read_file(file);
    if (std::regex_search(text, found, wanted)) return found.size() > 1 ? found[1].str() : found[0].str();
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

// The settled picture after `keys`, once it differs from `before`. The keys
// wait in the page's queue while a starved renderer draws the first of them,
// so the picture must hold still for longer than a frame comes late: a sheet
// that takes its focus after later keys were read sends them elsewhere.
std::optional<testing::Screenshot> after_keys(testing::XvfbDisplay& x, const testing::XWindow& window,
                                              const testing::Screenshot& before, const std::vector<std::string>& keys) {
  x.press_keys(window, keys);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    auto shot = x.wait_for_still(window, kPatience, 2s);
    if (!shot) return std::nullopt;
    if (shot->rgb != before.rgb) return shot;
  }
  return std::nullopt;
}

TEST(DemoTest, AnInstallFromTheWindowLandsWhereTheDemoSaidAndTheSessionGoesWithTheManager) {
  testing::IsolatedHome home;
  testing::XvfbDisplay x;
  x.export_to(home.env());
  // The demo's folders inside the test's own.
  home.env().set("MORVA_TEST_TMP", home.root().string()).unset("DBUS_SESSION_BUS_ADDRESS");
  const fs::path output = home.root() / "demo.out";
  testing::Spawned demo(testing::built::demo, {}, output);

  const auto session = wait_for_text(output, "demo: until the manager closes, .* live in (.+)\n");
  const auto root = wait_for_text(output, "demo: installs go into (.+)\n");
  const auto log = wait_for_text(output, "demo: the manager's log: (.+)\n");
  ASSERT_TRUE(session && root && log) << testing::read_file(output);
  const std::optional<testing::XWindow> window = x.wait_for_window("Morva App Manager", kPatience);
  ASSERT_TRUE(window) << testing::read_file(*log);
  // The home view has drawn, found nothing installed and offers the install.
  ASSERT_TRUE(wait_for_text(*log, "main window restored reason=frontend-ready")) << testing::read_file(*log);
  x.wait_for_colour(*window, kDarkBackground, 0.5, 10s);
  ASSERT_TRUE(wait_for_text(*log, "Windows plan complete")) << testing::read_file(*log);
  // The plan reaches the page after the log line: a starved renderer can
  // show the view without its install button for longer than any hold, and
  // the keys below would then count one stop short.
  const testing::Screenshot offered = x.wait_for_colour(*window, kPrimaryButton, 0.015, kPatience, 12);
  ASSERT_GE(testing::count_near(offered, kPrimaryButton, 12), offered.pixel_count() * 15 / 1000)
      << "the home view never offered the install";
  const auto home_view = x.wait_for_still(*window, kPatience);
  ASSERT_TRUE(home_view);

  // The title bar's four buttons, then "Install Morva"; the location sheet
  // rises with the focus on "Browse…", after which its ring comes back to
  // "Install here".
  const auto sheet = after_keys(x, *window, *home_view, {"Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
  ASSERT_TRUE(sheet) << "the location sheet never came up";
  // What the keys below start from, for a person to look at when they miss.
  std::error_code ec;
  fs::create_directories(testing::built::screenshot_dir, ec);
  sheet->save_png(fs::path(testing::built::screenshot_dir) / "demo-sheet.png");
  x.press_keys(*window, {"Tab", "Return"});
  EXPECT_TRUE(wait_for_text(*log, "Windows perform success action=portable-fallback installed_version=1.5.0"))
      << testing::read_file(*log);
  EXPECT_TRUE(fs::exists(fs::path(*root) / "Morva.exe", ec)) << *root;
  // The result, for a person to look at, once the view holds still.
  const auto result = x.wait_for_still(*window, kPatience);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->save_png(fs::path(testing::built::screenshot_dir) / "demo-installed.png"));

  ASSERT_EQ(kill(demo.pid(), SIGTERM), 0);
  const std::optional<int> status = demo.exited(kPatience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_FALSE(fs::exists(*session, ec)) << *session;
}

}  // namespace
}  // namespace morva
