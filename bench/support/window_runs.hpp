#pragma once
// Timed starts of desktop programs under a private Xvfb server: from the
// moment a program is spawned to the moment its window titled
// "Morva App Manager" is mapped, each run in a fresh isolated home and
// runtime folder with the same environment. The start-up benchmarks share
// them.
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

#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

extern char** environ;

namespace morva::bench {

using Clock = std::chrono::steady_clock;
using morva::testing::IsolatedHome;
using morva::testing::XvfbDisplay;

inline constexpr const char* kWindowTitle = "Morva App Manager";
inline constexpr auto kWindowTimeout = std::chrono::seconds(30);
inline constexpr auto kTermGrace = std::chrono::seconds(2);

struct Program {
  const char* label;
  std::string path;
  std::vector<double> ms;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::string tail_of(const std::filesystem::path& file) {
  std::string text = morva::testing::read_file(file);
  return text.size() > 3000 ? "…" + text.substr(text.size() - 3000) : text;
}

// Starts the program in a process group of its own, its output into `log`.
inline pid_t spawn(const std::string& program, const std::filesystem::path& log) {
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

inline bool has_exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

inline bool reaped_within(pid_t pid, std::chrono::milliseconds patience) {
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
inline void stop(pid_t pid) {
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
inline std::optional<double> time_to_window(XvfbDisplay& display, const Program& program, const char* bench) {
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
    std::fprintf(stderr, "%s: cannot start %s\n", bench, program.path.c_str());
    return std::nullopt;
  }
  std::optional<morva::testing::XWindow> window;
  while (!window && Clock::now() - started < kWindowTimeout && !has_exited(pid))
    window = display.wait_for_window(kWindowTitle, std::chrono::milliseconds(200));
  const std::chrono::duration<double, std::milli> elapsed = Clock::now() - started;
  const bool ended = !window && has_exited(pid);

  stop(pid);
  display.wait_for_window_gone(kWindowTitle, std::chrono::seconds(5));
  if (window) return elapsed.count();
  std::fprintf(stderr, "%s: the %s program %s; its output:\n%s\n", bench, program.label,
               ended ? "ended before it showed its window" : "showed no window within 30 s", tail_of(log).c_str());
  return std::nullopt;
}

// One warm-up run of each program (page cache, font cache), then `runs`
// rounds that alternate between them; false when a run showed no window.
inline bool alternate_runs(std::vector<Program>& programs, int runs, const char* bench) {
  // The web view's helper processes outlive a killed program only briefly;
  // as their subreaper this process reaps them between runs.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  try {
    XvfbDisplay display;
    for (int round = 0; round <= runs; ++round)
      for (Program& program : programs) {
        const auto ms = time_to_window(display, program, bench);
        if (!ms) return false;
        if (round > 0) program.ms.push_back(*ms);
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", bench, e.what());
    return false;
  }
  return true;
}

}  // namespace morva::bench
