// The desktop program itself under a private X server: it starts hidden,
// shows the page once the page answered the readiness handshake, hands a
// second start over to the first, falls back to native dialogs when the page
// never answers, and stops with exit code 1 when the web-view safety gate
// fails. Each test runs the real program with its own home and display.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/gtk/single_instance.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/app_identity.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/store/settings_store.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/oplock_holder/holder_process.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"
#include "tests/support/xvfb.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IsolatedHome;
using testing::Rgb;
using testing::Spawned;
using testing::XvfbDisplay;
using testing::XWindow;

constexpr const char* kTitle = "Morva App Manager";
// The interface's background in its dark and light appearance; the window
// system's colour preference picks one.
constexpr Rgb kDarkBackground{0x0d, 0x0f, 0x15};
constexpr Rgb kLightBackground{0xeb, 0xec, 0xf2};
constexpr auto kStartPatience = 40s;

class DesktopProgramTest : public ::testing::Test {
 protected:
  DesktopProgramTest() {
    x_.export_to(home_.env());
    // The single-instance socket then lives in the test's own temporary
    // folder.
    home_.env().unset("XDG_RUNTIME_DIR").unset("DBUS_SESSION_BUS_ADDRESS");
  }

  fs::path log_dir() const { return home_.home() / ".local/share/qx.ilvo.morvaappmanager/logs"; }
  fs::path log_file() const { return log_dir() / "morva-app-manager.log"; }
  std::string log_text() const {
    std::error_code ec;
    return fs::exists(log_file(), ec) ? testing::read_file(log_file()) : std::string();
  }

  // Waits for a line of the program's log file to contain `fragment`.
  bool wait_for_log(const std::string& fragment, std::chrono::milliseconds patience = kStartPatience) const {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (log_text().find(fragment) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Keeps a picture of the window for a person to look at, once its page
  // has drawn its background (MORVA_SCREENSHOT_DIR; nothing compares it).
  void keep_screenshot(const XWindow& window, const std::string& name) {
    // The views rise in over half a second.
    std::this_thread::sleep_for(800ms);
    testing::Screenshot shot = x_.wait_for_colour(window, kDarkBackground, 0.3, 5s);
    if (testing::count_near(shot, kDarkBackground) * 10 < shot.pixel_count())
      shot = x_.wait_for_colour(window, kLightBackground, 0.3, 5s);
    std::error_code ec;
    fs::create_directories(testing::built::screenshot_dir, ec);
    EXPECT_TRUE(shot.save_png(fs::path(testing::built::screenshot_dir) / (name + ".png"))) << name;
  }

  // The window once the interface has answered the handshake and drawn.
  XWindow ready_window() {
    const std::optional<XWindow> window = x_.wait_for_window(kTitle, kStartPatience);
    if (!window) ADD_FAILURE() << log_text();
    EXPECT_TRUE(wait_for_log("main window restored reason=frontend-ready")) << log_text();
    // The first frame after the window maps, and the listeners' first run.
    x_.wait_for_colour(*window, kDarkBackground, 0.5, 10s);
    std::this_thread::sleep_for(300ms);
    return window.value_or(XWindow{});
  }

  std::optional<int> exit_code(Spawned& program, std::chrono::milliseconds patience) {
    const std::optional<int> status = program.exited(patience);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  IsolatedHome home_;
  XvfbDisplay x_;
};

TEST_F(DesktopProgramTest, ShowsThePageOnlyOnceItAnsweredTheHandshake) {
  Spawned manager(testing::built::manager_exe);
  const std::optional<XWindow> window = x_.wait_for_window(kTitle, kStartPatience);
  ASSERT_TRUE(window) << log_text();
  // Hidden until then: the window maps only after the page reported ready.
  EXPECT_NE(log_text().find("frontend ready lang="), std::string::npos) << log_text();
  EXPECT_TRUE(wait_for_log("main window restored reason=frontend-ready"));
  EXPECT_EQ(window->width, 400u);
  EXPECT_EQ(window->height, 640u);
  EXPECT_EQ(window->x, (1280 - 400) / 2);
  EXPECT_EQ(window->y, (800 - 640) / 2);

  // The real interface fills the window. The picture is kept for a person
  // to look at (MORVA_SCREENSHOT_DIR), not compared with a reference.
  testing::Screenshot shot = x_.wait_for_colour(*window, kDarkBackground, 0.5, 20s);
  const Rgb background = testing::count_near(shot, kDarkBackground) >= testing::count_near(shot, kLightBackground)
                             ? kDarkBackground
                             : kLightBackground;
  if (background == kLightBackground) shot = x_.wait_for_colour(*window, kLightBackground, 0.5, 20s);
  EXPECT_GT(testing::count_near(shot, background), shot.pixel_count() / 2) << "the window does not show the page";
  // The page's background comes before the home view: the picture waits for
  // the view's first check.
  wait_for_log("Windows plan start");
  keep_screenshot(*window, "main-window");

  const std::string log = log_text();
  EXPECT_NE(log.find("Morva App Manager v0.5.3 starting (os=windows, arch=x86_64)"), std::string::npos);
  EXPECT_NE(log.find("packaged smoke run id=test data_dir_isolated=true"), std::string::npos);
  EXPECT_NE(log.find("disabled native WebView2 browser accelerators window=main; waiting for frontend readiness"),
            std::string::npos);
  EXPECT_EQ(log.find("config health not ok"), std::string::npos);
}

TEST_F(DesktopProgramTest, ASecondStartActivatesTheFirstAndExitsZero) {
  Spawned first(testing::built::manager_exe);
  ASSERT_TRUE(x_.wait_for_window(kTitle, kStartPatience)) << log_text();
  Spawned second(testing::built::manager_exe, {"--from-the-launcher"});
  EXPECT_EQ(exit_code(second, kStartPatience), 0);
  EXPECT_TRUE(wait_for_log("single-instance activation requested args_count=2 cwd_present=true")) << log_text();
  EXPECT_TRUE(wait_for_log("main window restored reason=single-instance"));
  EXPECT_FALSE(first.dead(0ms));
}

TEST_F(DesktopProgramTest, ASecondStartWhoseHandOverFailsEndsWithOne) {
  // A running manager that holds the instance lock but takes no activation.
  const fs::path folder = shell::single_instance_folder(kAppIdentifier);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
  const int held = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  Spawned second(testing::built::manager_exe);
  EXPECT_EQ(exit_code(second, kStartPatience), 1) << log_text();
  EXPECT_NE(log_text().find("another Morva App Manager holds the instance lock but did not take the activation; "
                            "exiting: cannot reach the running manager on"),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(x_.mapped_window_titles().empty()) << "a second manager opened its window";
  ::close(held);
}

TEST_F(DesktopProgramTest, LogFilesKeepTheirLayoutTheirSizeLimitAndOnlyTheFiveNewest) {
  fs::create_directories(log_dir());
  // Seven older files, the oldest first, and a current file just under the
  // size limit, so that the first lines of this start overflow it.
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 7; ++i) {
    const fs::path old = log_dir() / ("morva-app-manager." + std::to_string(i) + ".log");
    testing::write_file(old, "[INFO] [old] [old.cpp:1] old\n");
    fs::last_write_time(old, now - std::chrono::hours(24 * (10 - i)));
  }
  std::string almost_full;
  const std::string line = "[INFO] [morva_app_manager_lib] [src/main/startup.cpp:1] filler line\n";
  while (almost_full.size() + line.size() < 2'097'152 - 40) almost_full += line;
  testing::write_file(log_file(), almost_full);

  Spawned manager(testing::built::manager_exe);
  ASSERT_TRUE(x_.wait_for_window(kTitle, kStartPatience)) << log_text();
  ASSERT_TRUE(wait_for_log("main window restored reason=frontend-ready"));

  // Pruning runs in the background; it leaves the five newest files.
  const auto count_logs = [&] {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(log_dir())) count += entry.is_regular_file();
    return count;
  };
  for (auto until = std::chrono::steady_clock::now() + 20s;
       count_logs() > 5 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count_logs(), 5u);
  EXPECT_TRUE(fs::exists(log_file()));

  EXPECT_LE(fs::file_size(log_file()), 2'097'152u);
  const std::regex layout(R"(\[(ERROR|WARN|INFO|DEBUG|TRACE)\] \[[A-Za-z0-9_:]+\] \[[^\]:]+:[0-9]+\] .*)");
  size_t lines = 0;
  const std::string log = log_text();
  for (std::string_view rest = log; !rest.empty();) {
    const size_t end = rest.find('\n');
    ASSERT_NE(end, std::string_view::npos) << "unterminated last line";
    const std::string one(rest.substr(0, end));
    EXPECT_TRUE(std::regex_match(one, layout)) << one;
    rest.remove_prefix(end + 1);
    ++lines;
  }
  EXPECT_GT(lines, 3u);
}

TEST_F(DesktopProgramTest, ThePageSeesTheWindowsBuildTheBridgeAndTheConfigurationHealth) {
  testing::write_file(home_.data_dir() / "settings.json", "{ this is not json");
  Spawned probe(testing::built::probe_page_app);
  ASSERT_TRUE(wait_for_log("frontend error kind=probe message=checks")) << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("config health not ok: settings=corrupt"), std::string::npos) << log;
  EXPECT_NE(log.find("frontend ready lang=de generation=1"), std::string::npos);
  for (const char* seen :
       {"platform=Win32", "ua_windows=true", "secure=true", "unknown=Command no_such_command not found", "arch=x86_64",
        "invalid args `enabled` for command `set_autostart`", "bad_payload=invalid payload for `get_settings`",
        "scale=1"})
    EXPECT_NE(log.find(seen), std::string::npos) << seen << " missing from\n" << log;
  // Events sent before the page loaded reach its listeners.
  EXPECT_TRUE(wait_for_log("frontend error kind=probe message=config-health {\"settingsStatus\":\"corrupt\""))
      << log_text();
  // Leaving the interface's origin is refused, in place and in a new window.
  EXPECT_TRUE(wait_for_log("blocked webview new-window request scheme=https host=example.invalid"));
  EXPECT_TRUE(wait_for_log("blocked top-level webview navigation scheme=https host=example.invalid"));
  // The content security policy holds: an inline handler without a hash
  // never runs, while the hashed script hears the same error.
  EXPECT_TRUE(wait_for_log("frontend error kind=probe message=image error seen"));
  EXPECT_EQ(log_text().find("inline handler ran"), std::string::npos);
  for (const std::string& title : x_.mapped_window_titles()) EXPECT_EQ(title.find("Print"), std::string::npos) << title;
}

TEST_F(DesktopProgramTest, APageThatNeverAnswersGetsTheNativeFallback) {
  // The whole readiness wait: a loaded machine may take seconds to start the
  // second instance, which must arrive while the page is still waited for.
  home_.env().set("JXO_TEST_FRONTEND_READY_TIMEOUT_MS", "10000");
  Spawned silent(testing::built::silent_page_app);
  // A second start while the page has loaded but not answered waits for it.
  ASSERT_TRUE(wait_for_log("frontend readiness token injected generation=1")) << log_text();
  Spawned second(testing::built::silent_page_app);
  EXPECT_EQ(exit_code(second, kStartPatience), 0);
  ASSERT_TRUE(wait_for_log("single-instance activation requested")) << log_text();
  EXPECT_EQ(log_text().find("main window restored"), std::string::npos) << "shown before the timeout";

  const std::optional<XWindow> window = x_.wait_for_window(kTitle, kStartPatience);
  ASSERT_TRUE(window) << log_text();
  EXPECT_TRUE(wait_for_log("frontend readiness timed out after 10s; entering native degraded mode generation=1"));
  EXPECT_TRUE(wait_for_log("main window restored reason=frontend-ready-timeout "));
  EXPECT_TRUE(wait_for_log("main window restored reason=frontend-ready-timeout-single-instance"));

  // confirmClose is on by default: closing asks natively.
  ASSERT_TRUE(x_.request_close(*window));
  ASSERT_TRUE(wait_for_log("shell event using native fallback kind=confirm-quit")) << log_text();
  std::optional<XWindow> dialog;
  for (auto until = std::chrono::steady_clock::now() + 20s; !dialog && std::chrono::steady_clock::now() < until;) {
    for (const XWindow& w : x_.mapped_windows())
      if (w.title == kTitle && w.id != window->id) dialog = w;
    if (!dialog) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(dialog) << "no native confirmation dialog";
  ASSERT_TRUE(x_.request_close(*dialog));
  EXPECT_TRUE(wait_for_log("native quit confirmation cancelled"));
  EXPECT_FALSE(silent.dead(200ms));
}

size_t count_starts(const std::string& log) {
  size_t starts = 0;
  for (size_t at = log.find("starting (os=windows"); at != std::string::npos;
       at = log.find("starting (os=windows", at + 1))
    ++starts;
  return starts;
}

// The restart the page asks for needs no confirmation, whatever confirmClose
// says: the user asked for it.
class DesktopRestartTest : public DesktopProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopRestartTest, ARestartStartsTheProgramAnewInItsProcess) {
  AppSettings settings;
  settings.confirm_close = GetParam();
  ASSERT_TRUE(save_settings(settings));
  Spawned program(testing::built::restart_page_app);
  ASSERT_TRUE(wait_for_log("frontend error kind=probe message=restarted")) << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("process restart requested"), std::string::npos);
  EXPECT_EQ(log.find("shell event emitted kind=confirm-quit"), std::string::npos) << log;
  EXPECT_EQ(count_starts(log), 2u);
  EXPECT_FALSE(program.dead(0ms));
}

INSTANTIATE_TEST_SUITE_P(ConfirmClose, DesktopRestartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_F(DesktopProgramTest, ARestartDuringAnotherManagersOperationIsRefusedWithItsReason) {
  // Another manager is in the middle of an operation.
  OperationLock other(home_.data_dir() / std::string(kOperationLockFileName));
  auto guard = OperationGuard::acquire(other, OperationKind::Install);
  ASSERT_TRUE(guard) << guard.error().to_string();

  Spawned program(testing::built::restart_page_app);
  ASSERT_TRUE(wait_for_log("frontend error kind=probe message=restart ")) << log_text();
  const std::string refused = fmt::format(
      "frontend error kind=probe message=restart refused {{\"code\":\"operation_busy\",\"message\":\"{}\"}}",
      busy_operation_message(OperationPhase::Finishing, std::nullopt));
  EXPECT_TRUE(wait_for_log(refused)) << log_text();
  const std::string log = log_text();
  EXPECT_EQ(count_starts(log), 1u) << log;
  EXPECT_EQ(log.find("message=restarted"), std::string::npos);
  EXPECT_FALSE(program.dead(0ms));
}

TEST_F(DesktopProgramTest, AFailedSafetyGateShowsTheStartupErrorAndExitsOne) {
  home_.env().set("JXO_TEST_FAIL_WEBVIEW_GATE", "1");
  Spawned manager(testing::built::manager_exe);
  const std::optional<XWindow> box = x_.wait_for_window("Morva App Manager startup error", kStartPatience);
  ASSERT_TRUE(box) << log_text();
  for (const std::string& title : x_.mapped_window_titles()) EXPECT_NE(title, kTitle) << "the main window was shown";
  ASSERT_TRUE(x_.request_close(*box));
  EXPECT_EQ(exit_code(manager, kStartPatience), 1);
  const std::string log = log_text();
  EXPECT_NE(log.find("WebView2 release safety gate failed: failed to disable browser accelerators window=main: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("startup recovery skipped after WebView2 safety gate failure"), std::string::npos) << log;
}

// The quit dialog of the interface: the close asks, Tab moves from the
// dialog's first focus (Cancel) to Close, and Close quits with 0.
TEST_F(DesktopProgramTest, ACloseAsksInTheInterfaceAndItsCloseButtonQuitsWithZero) {
  Spawned manager(testing::built::manager_exe);
  const XWindow window = ready_window();
  ASSERT_TRUE(x_.request_close(window));
  ASSERT_TRUE(wait_for_log("shell event emitted kind=confirm-quit")) << log_text();
  std::this_thread::sleep_for(600ms);
  keep_screenshot(window, "quit-confirm");
  EXPECT_FALSE(manager.dead(0ms)) << "the close did not wait for the answer";
  x_.press_keys(window, {"Tab", "Return"});
  EXPECT_EQ(exit_code(manager, kStartPatience), 0) << log_text();
}

TEST_F(DesktopProgramTest, WithoutConfirmCloseTheCloseQuitsAtOnce) {
  AppSettings settings;
  settings.confirm_close = false;
  ASSERT_TRUE(save_settings(settings));
  Spawned manager(testing::built::manager_exe);
  const XWindow window = ready_window();
  ASSERT_TRUE(x_.request_close(window));
  EXPECT_EQ(exit_code(manager, kStartPatience), 0) << log_text();
  EXPECT_EQ(log_text().find("shell event emitted"), std::string::npos);
}

TEST_F(DesktopProgramTest, WhileAnotherManagerHoldsTheLockTheCloseIsRefusedWithItsReason) {
  testing::HolderProcess holder({"hold", (home_.data_dir() / std::string(kOperationLockFileName)).string(), "install"});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.read_line().rfind("held ", 0), 0u);
  Spawned manager(testing::built::manager_exe);
  const XWindow window = ready_window();
  ASSERT_TRUE(x_.request_close(window));
  ASSERT_TRUE(wait_for_log("shell event emitted kind=quit-blocked")) << log_text();
  EXPECT_NE(log_text().find("quit blocked phase=finishing reason_code=other-process kind=None"), std::string::npos)
      << log_text();
  std::this_thread::sleep_for(600ms);
  keep_screenshot(window, "quit-blocked");
  EXPECT_FALSE(manager.dead(500ms));
}

// Expanded is 1100 x 720 on this 1280 x 800 screen, with the rail; a resize
// of the expanded window is remembered and asked for by the next expand.
TEST_F(DesktopProgramTest, ExpandSizesTheWindowAndTheNextExpandUsesTheRememberedSize) {
  Spawned manager(testing::built::manager_exe);
  const XWindow window = ready_window();
  keep_screenshot(window, "window-compact");
  // From the page: the settings button, then Expand.
  x_.press_keys(window, {"Tab", "Tab", "Return"});
  std::optional<XWindow> expanded = x_.wait_for_geometry(window, 1100, 720, 20s);
  ASSERT_TRUE(expanded);
  ASSERT_EQ(expanded->width, 1100u) << log_text();
  EXPECT_EQ(expanded->height, 720u);
  std::this_thread::sleep_for(800ms);
  keep_screenshot(*expanded, "window-expanded");

  ASSERT_TRUE(x_.resize(*expanded, 1000, 700));
  ASSERT_TRUE(x_.wait_for_geometry(*expanded, 1000, 700, 10s));
  // The size is saved once the resizing has paused.
  std::this_thread::sleep_for(1200ms);
  // Focus rests on the rail's home item: four more to the collapse button.
  x_.press_keys(window, {"Tab", "Tab", "Tab", "Tab", "Return"});
  std::optional<XWindow> compact = x_.wait_for_geometry(window, 400, 640, 20s);
  ASSERT_TRUE(compact);
  ASSERT_EQ(compact->width, 400u) << log_text();
  std::this_thread::sleep_for(500ms);
  // Focus is back on the settings button: the next one is Expand.
  x_.press_keys(window, {"Tab", "Return"});
  std::optional<XWindow> again = x_.wait_for_geometry(window, 1000, 700, 20s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 1000u) << log_text();
  EXPECT_EQ(again->height, 700u);
}

// The page as its own web view draws it (the snapshot program's PAM file):
// RGB with alpha, row by row.
struct PagePicture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> rgba;
};

std::optional<PagePicture> read_pam(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  const std::string bytes = testing::read_file(file);
  const size_t end = bytes.find("ENDHDR\n");
  if (!bytes.starts_with("P7\n") || end == std::string::npos) return std::nullopt;
  PagePicture picture;
  std::istringstream head(bytes.substr(3, end - 3));
  for (std::string key; head >> key;) {
    if (key == "WIDTH")
      head >> picture.width;
    else if (key == "HEIGHT")
      head >> picture.height;
    else
      head.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  const size_t body = end + 7;
  if (bytes.size() - body != size_t{picture.width} * picture.height * 4) return std::nullopt;
  picture.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body), bytes.end());
  return picture;
}

// The pixels of the window that differ from the page's own picture, among
// those the page paints opaque (the window's rounded corners show what lies
// beneath); a picture of them is kept for a person, the differences in red.
size_t count_differences(const testing::Screenshot& window, const PagePicture& page, const std::string& name) {
  if (window.width != page.width || window.height != page.height) return window.pixel_count();
  testing::Screenshot marked = window;
  size_t differing = 0;
  for (unsigned y = 0; y < page.height; ++y)
    for (unsigned x = 0; x < page.width; ++x) {
      const size_t at = (size_t{y} * page.width + x);
      if (page.rgba[at * 4 + 3] != 255) continue;
      bool same = true;
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(window.rgb[at * 3 + c]) - int(page.rgba[at * 4 + c])) > 24) same = false;
      if (same) continue;
      ++differing;
      marked.rgb[at * 3] = 255;
      marked.rgb[at * 3 + 1] = marked.rgb[at * 3 + 2] = 0;
    }
  std::error_code ec;
  fs::create_directories(testing::built::screenshot_dir, ec);
  marked.save_png(fs::path(testing::built::screenshot_dir) / (name + "-differences.png"));
  return differing;
}

// The window once it shows the page's background and three screenshots a
// tenth of a second apart agree: what it shows at rest. A window that has
// just been resized is black until the web view draws into it.
testing::Screenshot still_picture(XvfbDisplay& x, const XWindow& window) {
  testing::Screenshot drawn = x.wait_for_colour(window, kDarkBackground, 0.3, 20s);
  return x.wait_for_still(window, 20s).value_or(std::move(drawn));
}

// In the expanded window every view switch leaves on screen exactly what the
// page draws: after each, the window's picture against the web view's own
// snapshot of the page. The home view stays behind the others: a view that
// draws little over where it was (the configuration view) shows what was
// left of it.
TEST_F(DesktopProgramTest, AfterAViewSwitchTheExpandedWindowShowsWhatThePageDraws) {
  const fs::path snapshot = home_.root() / "page.pam";
  home_.env().set("MORVA_TEST_SNAPSHOT", snapshot.string());
  Spawned manager(testing::built::snapshot_app);
  const XWindow window = ready_window();
  // From the page: the settings button, then Expand.
  x_.press_keys(window, {"Tab", "Tab", "Return"});
  const std::optional<XWindow> expanded = x_.wait_for_geometry(window, 1100, 720, 20s);
  ASSERT_TRUE(expanded && expanded->width == 1100u) << log_text();
  testing::Screenshot before = still_picture(x_, *expanded);

  // Focus rests on the rail's home item, settings is the fourth; a view
  // gives its first focus to its way back (the settings view's back button,
  // the home view's settings button), and the rail comes before the card:
  // three back from that first focus is the configuration item, four the
  // skins item. The skins and configuration views lead back to the
  // settings.
  const std::vector<std::pair<std::vector<std::string>, std::string>> switches = {
      {{"Tab", "Tab", "Tab", "Return"}, "switch-settings"},
      {{"Return"}, "switch-home"},
      {{"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Return"}, "switch-skins"},
      {{"Return"}, "switch-settings-from-skins"},
      {{"shift+Tab", "shift+Tab", "shift+Tab", "Return"}, "switch-config"},
      {{"Return"}, "switch-settings-again"},
  };
  for (const auto& [keys, name] : switches) {
    SCOPED_TRACE(name);
    x_.press_keys(*expanded, keys);
    // The window's still picture beside the page's own snapshot. A picture
    // can hold still while a starved renderer has not yet drawn the switch,
    // so a mismatch is looked at again: a piece of an old view stays, a late
    // frame does not.
    testing::Screenshot shown;
    std::optional<PagePicture> page;
    size_t differences = 0;
    for (int look = 0; look < 3 && (look == 0 || differences >= 800u); ++look) {
      shown = still_picture(x_, *expanded);
      fs::remove(snapshot);
      ASSERT_EQ(::kill(manager.pid(), SIGUSR2), 0);
      page.reset();
      for (auto until = std::chrono::steady_clock::now() + 20s; !page && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        page = read_pam(snapshot);
      }
      ASSERT_TRUE(page) << "no snapshot of the page";
      differences = count_differences(shown, *page, name);
    }
    EXPECT_NE(shown.rgb, before.rgb) << "the view did not change";
    std::error_code ec;
    fs::copy_file(snapshot.string() + ".png", fs::path(testing::built::screenshot_dir) / (name + "-page.png"),
                  fs::copy_options::overwrite_existing, ec);
    shown.save_png(fs::path(testing::built::screenshot_dir) / (name + "-window.png"));
    // The two renderings differ only where the focus ring or a caret was at
    // that moment (a few hundred pixels); a piece of an old view is more.
    EXPECT_LT(differences, 800u) << "the window shows what the page no longer draws";
    before = shown;
  }
}

TEST_F(DesktopProgramTest, TheInterfaceFollowsTheSystemLanguageRightToLeft) {
  // An Arabic locale of the test's own: the web view takes the page's
  // language from the process locale.
  const fs::path locales = home_.root() / "locales";
  fs::create_directories(locales);
  ASSERT_EQ(
      std::system(
          fmt::format("localedef -i ar_EG -f UTF-8 '{}' >/dev/null 2>&1", (locales / "ar_EG.UTF-8").string()).c_str()),
      0);
  home_.env().set("LOCPATH", locales.string()).set("LC_ALL", "ar_EG.UTF-8");
  Spawned manager(testing::built::manager_exe);
  const XWindow window = ready_window();
  EXPECT_NE(log_text().find("frontend ready lang=ar "), std::string::npos) << log_text();
  keep_screenshot(window, "window-compact-ar");
}

TEST_F(DesktopProgramTest, ABootThatFailsShowsTheStaticCrashPageAfterTheReadinessTimeout) {
  home_.env().set("JXO_TEST_FRONTEND_READY_TIMEOUT_MS", "2000");
  Spawned manager(testing::built::boot_failure_app);
  const std::optional<XWindow> window = x_.wait_for_window(kTitle, kStartPatience);
  ASSERT_TRUE(window) << log_text();
  EXPECT_TRUE(wait_for_log("main window restored reason=frontend-ready-timeout")) << log_text();
  EXPECT_TRUE(wait_for_log("frontend error kind=bootstrap message=the boot module of this test build fails"))
      << log_text();
  EXPECT_EQ(log_text().find("frontend ready lang="), std::string::npos);
  std::this_thread::sleep_for(300ms);
  keep_screenshot(*window, "static-crash");
}

TEST_F(DesktopProgramTest, ARenderFailureTellsTheBackEndAndTheWindowShowsAtOnce) {
  // Far longer than the test waits: only the failure report can show it.
  home_.env().set("JXO_TEST_FRONTEND_READY_TIMEOUT_MS", "60000");
  Spawned manager(testing::built::render_failure_app);
  const std::optional<XWindow> window = x_.wait_for_window(kTitle, kStartPatience);
  ASSERT_TRUE(window) << log_text();
  EXPECT_TRUE(wait_for_log("main window restored reason=frontend-root-failed")) << log_text();
  EXPECT_TRUE(wait_for_log("frontend error kind=root.render message=the interface of this test build fails to render"))
      << log_text();
  std::this_thread::sleep_for(2s);
  keep_screenshot(*window, "root-crash");
}

}  // namespace
}  // namespace morva
