// Start-up time of the manager's window against a bare WebKitGTK window that
// shows the bare placeholder page (bench/support/bare_webkit_window.cpp): from
// the moment the program is spawned to the moment its window titled
// "Morva App Manager" is mapped on a private Xvfb server. The two programs
// run alternately, each run in a fresh isolated home and runtime folder with
// the same environment, after one warm-up run each; the figures are medians.
//
//   bench_startup_vs_bare_webkit [runs]      (default 5 runs of each)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using morva::testing::IsolatedHome;
using morva::testing::XvfbDisplay;

constexpr const char* kName = "startup_vs_bare_webkit";
constexpr const char* kTitle = "Morva App Manager";
constexpr auto kWindowTimeout = std::chrono::seconds(30);
constexpr auto kTermGrace = std::chrono::seconds(2);

struct Program {
  const char* label;
  std::string path;
  std::vector<double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string tail_of(const std::filesystem::path& file) {
  std::string text = morva::testing::read_file(file);
  return text.size() > 3000 ? "…" + text.substr(text.size() - 3000) : text;
}

// Starts the program in a process group of its own, its output into `log`.
pid_t spawn(const std::string& program, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed ? -1 : pid;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool reaped_within(pid_t pid, std::chrono::milliseconds patience) {
  const auto until = Clock::now() + patience;
  while (waitpid(pid, nullptr, WNOHANG) != pid) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// SIGTERM to the program, SIGKILL to its group after a grace period; then
// waits for the rest of its group (web content and network processes, which
// this process inherits as their subreaper) so that no run overlaps the next.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  if (!reaped_within(pid, kTermGrace)) {
    killpg(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  const auto kill_at = Clock::now() + kTermGrace;
  const auto give_up = kill_at + std::chrono::seconds(5);
  bool killed = false;
  while (kill(-pid, 0) == 0 && Clock::now() < give_up) {
    while (waitpid(-pid, nullptr, WNOHANG) > 0) {
    }
    if (!killed && Clock::now() >= kill_at) {
      killpg(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One run: milliseconds from spawn to the mapped window, or nothing (said on
// stderr) when the window did not come.
std::optional<double> time_to_window(XvfbDisplay& display, const Program& program) {
  IsolatedHome home;
  display.export_to(home.env());
  const auto runtime = home.root() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // The programs find nothing of the caller's desktop session: no session
  // bus, and a runtime folder (single-instance socket) of their own.
  home.env().set("XDG_RUNTIME_DIR", runtime.string()).unset("DBUS_SESSION_BUS_ADDRESS");
  const auto log = home.root() / "output.log";

  const auto started = Clock::now();
  const pid_t pid = spawn(program.path, log);
  if (pid < 0) {
    std::fprintf(stderr, "%s: cannot start %s\n", kName, program.path.c_str());
    return std::nullopt;
  }
  std::optional<morva::testing::XWindow> window;
  while (!window && Clock::now() - started < kWindowTimeout && !has_exited(pid))
    window = display.wait_for_window(kTitle, std::chrono::milliseconds(200));
  const std::chrono::duration<double, std::milli> elapsed = Clock::now() - started;
  const bool ended = !window && has_exited(pid);

  stop(pid);
  display.wait_for_window_gone(kTitle, std::chrono::seconds(5));
  if (window) return elapsed.count();
  std::fprintf(stderr, "%s: the %s program %s; its output:\n%s\n", kName, program.label,
               ended ? "ended before it showed its window" : "showed no window within 30 s", tail_of(log).c_str());
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The web view's helper processes outlive a killed program only briefly;
  // as their subreaper this process reaps them between runs.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::vector<Program> programs;
#ifdef MORVA_MANAGER_EXE
  programs.push_back({"manager", MORVA_MANAGER_EXE, {}});
#endif
  programs.push_back({"bare", MORVA_BARE_WEBKIT_WINDOW, {}});

  try {
    XvfbDisplay display;
    // One warm-up run each (page cache, font cache), then alternate.
    for (int round = 0; round <= runs; ++round)
      for (Program& program : programs) {
        const auto ms = time_to_window(display, program);
        if (!ms) return 1;
        if (round > 0) program.ms.push_back(*ms);
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kName, e.what());
    return 1;
  }

  const double bare = median(programs.back().ms);
  if (programs.size() == 1) {
    fmt::print("{}: bare_ms={:.0f} manager=not_built\n", kName, bare);
    return 0;
  }
  const double manager = median(programs.front().ms);
  fmt::print("{}: ratio={:.2f} manager_ms={:.0f} bare_ms={:.0f}\n", kName, manager / bare, manager, bare);
  return 0;
}
