// How soon the runner notices that its child has exited: the child prints
// the monotonic time just before it exits, and the runner's return is
// measured against it. The baseline is a plain blocking waitpid on the same
// child.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engines/common/process.hpp"

extern char** environ;

namespace {

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The child: sleeps a little, so that it is surely being watched, then
// writes its exit time and ends.
int child_main(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::printf("%lld\n", static_cast<long long>(monotonic_ns()));
  std::fflush(stdout);
  _exit(0);
}

double runner_latency_ms(const std::string& self) {
  using namespace morva_engine;
  const auto out = run_with_watchdog(Command{self, {"--child", "120"}, kCreateNoWindow, {}, {}, {}},
                                     ProcessLimits{std::nullopt, std::chrono::seconds(30)});
  const int64_t now = monotonic_ns();
  if (!out) return -1;
  return (now - std::stoll(out->std_out)) / 1e6;
}

double waitpid_latency_ms(const std::string& self) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char arg0[] = "child", arg1[] = "--child", arg2[] = "120";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  waitpid(pid, nullptr, 0);
  const int64_t now = monotonic_ns();
  char buffer[64] = {};
  const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  if (n <= 0) return -1;
  return (now - std::stoll(buffer)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child_main(std::atoi(argv[2]));
  const std::string self = "/proc/self/exe";
  char path[4096] = {};
  const ssize_t len = readlink(self.c_str(), path, sizeof path - 1);
  const std::string program = len > 0 ? std::string(path, static_cast<size_t>(len)) : argv[0];

  std::vector<double> runner, baseline;
  for (int i = 0; i < 15; ++i) {
    runner.push_back(runner_latency_ms(program));
    baseline.push_back(waitpid_latency_ms(program));
  }
  const double r = median(runner), b = median(baseline);
  fmt::print("runner_exit_latency: ms={:.2f} max_ms={:.2f} baseline_ms={:.2f}\n", r,
             *std::max_element(runner.begin(), runner.end()), b);
  return 0;
}
