#pragma once
// A real child process for tests that look for processes by their image:
// started with posix_spawn (which returns once the program is running in
// the child), ended and reaped when the test is done with it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace morva::testing {

class Spawned {
 public:
  // With `output`, the child's standard output goes to that file.
  explicit Spawned(const std::filesystem::path& program, std::vector<std::string> args = {},
                   const std::optional<std::filesystem::path>& output = std::nullopt) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed: " + program.string());
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Waits until the child has exited, without reaping it (it stays a
  // zombie until exited() is called); false when it still runs after
  // `patience`.
  bool dead(std::chrono::milliseconds patience) const {
    if (reaped_) return true;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
        return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Reaps the child when it has exited by now (or within `patience`, for
  // a signal that is on its way); the wait status, or none.
  std::optional<int> exited(std::chrono::milliseconds patience = std::chrono::milliseconds(0)) {
    if (reaped_) return status_;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return status_;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace morva::testing
