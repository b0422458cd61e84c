#pragma once
// The system's processes: one snapshot with image paths, and handles that
// tell whether a process is still alive.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace morva::platform {

using Pid = uint32_t;

struct ProcessEntry {
  Pid pid = 0;
  // The full image path; empty when it cannot be read.
  std::filesystem::path image;
};

Pid current_pid();

// One snapshot of all processes. Fails with the system's error text.
Expected<std::vector<ProcessEntry>, std::string> list_processes();

// A handle that keeps one process identity (POSIX: a pidfd; Windows: a
// process handle, whose value fits the int), so that a
// recycled pid is never mistaken for the process that was opened.
class ProcessHandle {
 public:
  static Expected<ProcessHandle, std::string> open(Pid pid);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  enum class Wait { Exited, TimedOut };
  // Waits up to `timeout` (zero: just looks) for the process to exit.
  Expected<Wait, std::string> wait(std::chrono::milliseconds timeout) const;

  Pid pid() const { return pid_; }
  int native() const { return fd_; }

 private:
  ProcessHandle(Pid pid, int fd) : pid_(pid), fd_(fd) {}
  Pid pid_ = 0;
  int fd_ = -1;
};

}  // namespace morva::platform
