// morva_demo: the desktop program as a user meets it, on a machine without
// the maker's servers, Windows PowerShell or MSIX (make demo).
//
//   morva_demo                     starts the manager and waits for it to end
//   morva_demo --screenshot FILE   writes a PNG of the screen of DISPLAY
//
// The manager built beside it runs unchanged, in a home of its own (a fresh
// HOME, MORVA_HOME and temporary folder, and the packaged smoke data
// folder), over the install-and-update stand-ins of the browser tests
// (test_bridge/install_standins.hpp): a loopback HTTPS server is the
// release source of the settings, offering Morva 1.5.0, and stands in for
// the code host, whose mirror lists 1.5.0, 1.4.2 and 1.3.0 for the version
// picker; curl reaches both by name through its own configuration (CURL_HOME)
// and trusts the server's own certificate authority; MORVA_POWERSHELL names
// the PowerShell stand-in, which answers the capability probe and the
// signature check. The packages carry the app stand-in. Installs take the
// portable route (this system has no packaged apps to activate); a copy of
// 1.4.2 that the manager did not install waits in the home folder to be
// adopted. Without a display the manager runs on a private Xvfb server, and
// the demo says how to take a picture of it.
//
// What it set up is printed first, one "demo: " line each; the install root
// is the line "demo: installs go into <path>". SIGINT and SIGTERM are passed
// on to the manager. Once the manager has ended, the copies of the app it
// started are ended, every folder of the session is removed and the demo
// exits with the manager's exit code.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "src/app/store/settings_store.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_bridge/install_standins.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using morva::json::Json;

// The releases of the session: the mirror's, oldest first, and the one the
// release source offers.
constexpr const char* kMirrorReleases[] = {"1.3.0", "1.4.2", "1.5.0"};
constexpr const char* kLatest = "1.5.0";
constexpr const char* kUnmanagedCopy = "1.4.2";

void say(const std::string& line) { std::cout << "demo: " << line << '\n' << std::flush; }

// A set-up that cannot be done: the session's folders are removed on the
// way out.
struct Failure {
  std::string why;
};
[[noreturn]] void fail(const std::string& why) { throw Failure{why}; }

int write_screenshot(const char* file) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) fail("DISPLAY names no display to take a picture of");
  const auto shot = morva::testing::screenshot_of_screen(display);
  if (!shot) fail(fmt::format("cannot read the screen of {} (is XAUTHORITY that of the demo?)", display));
  if (!shot->save_png(file)) fail(fmt::format("cannot write {}", file));
  std::cout << file << '\n';
  return 0;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

// The manager, started with the demo's environment; it ends with the demo
// should the demo be killed.
pid_t start_manager(const char* program) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) fail("cannot start the manager");
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // Its log lines are in its log file; its standard error (the web view's
    // complaints) stays on the terminal.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for the manager to end, passing an interruption on to it; its exit
// code (1 when a signal ended it).
int wait_for(pid_t manager, const sigset_t& signals) {
  while (true) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGINT || signal == SIGTERM) kill(manager, SIGTERM);
    int status = 0;
    if (waitpid(manager, &status, WNOHANG) == manager) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
}

int run(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--screenshot") return write_screenshot(argv[2]);
  if (argc != 1) fail("usage: morva_demo [--screenshot FILE]");

  // The stand-ins' own log lines would bury the lines below.
  morva::log::logger().sinks().clear();
  // Before any thread starts, so that every thread leaves them to sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  morva::testing::EnvOverride display_env;
  std::unique_ptr<morva::testing::XvfbDisplay> xvfb;
  if (!has_display()) {
    xvfb = std::make_unique<morva::testing::XvfbDisplay>();
    xvfb->export_to(display_env);
  } else if (const char* home = std::getenv("HOME"); home && !std::getenv("XAUTHORITY")) {
    // The session's HOME is another: the X server's cookie stays where it was.
    if (std::error_code ec; fs::exists(fs::path(home) / ".Xauthority", ec))
      display_env.set("XAUTHORITY", (fs::path(home) / ".Xauthority").string());
  }

  morva::testing::InstallStandins standins{morva::CodeHost{}};
  morva::testing::IsolatedHome& home = standins.home();
  // A manager already running for this user would take the demo's start
  // over: the demo's own runtime folder keeps its single-instance socket
  // apart (a Wayland display needs the user's).
  if (!std::getenv("WAYLAND_DISPLAY")) {
    const fs::path runtime = home.root() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    home.env().set("XDG_RUNTIME_DIR", runtime.string());
  }
  for (const char* version : kMirrorReleases)
    if (auto mirrored = standins.mirror(Json{{"version", version}}); !mirrored) fail(mirrored.error());
  if (auto published = standins.publish(Json{{"version", kLatest}}); !published) fail(published.error());
  const fs::path copy = home.home() / fmt::format("Morva {}", kUnmanagedCopy);
  if (auto placed = standins.place(Json{{"version", kUnmanagedCopy}, {"path", copy.string()}}); !placed)
    fail(placed.error());
  morva::AppSettings settings = morva::current_settings();
  settings.windows_install_mode = "portable";
  if (auto saved = morva::save_settings(settings); !saved) fail(saved.error().to_string());

  say(fmt::format("until the manager closes, its state, the release source and the installs live in {}",
                  home.root().string()));
  say(fmt::format("the release source {} offers Morva {}; the version picker lists {}, {} and {}", settings.custom_url,
                  kLatest, kMirrorReleases[2], kMirrorReleases[1], kMirrorReleases[0]));
  say(
      fmt::format("a copy of Morva {} the manager did not install: {} (\"Already installed Morva? Choose its "
                  "location\")",
                  kUnmanagedCopy, copy.string()));
  say("installs take the portable route: this system activates no packaged apps");
  say(fmt::format("the manager's log: {}",
                  (home.home() / ".local/share/qx.ilvo.morvaappmanager/logs/morva-app-manager.log").string()));
  say(fmt::format("installs go into {}", standins.install_root().string()));
  if (xvfb) {
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    say(
        fmt::format("no display found; the window is on the private Xvfb display {} (1280x800). A picture of it: "
                    "DISPLAY={} XAUTHORITY={} {} --screenshot demo.png",
                    xvfb->name(), xvfb->name(), xvfb->xauthority().string(), self.string()));
  }

  const pid_t manager = start_manager(morva::testing::built::manager_exe);
  return wait_for(manager, signals);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& failure) {
    std::cerr << "morva_demo: " << failure.why << '\n';
  } catch (const std::exception& error) {
    std::cerr << "morva_demo: " << error.what() << '\n';
  }
  return 2;
}
