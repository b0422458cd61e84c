#pragma once
// The operating-system side of the runner (internal): one started child with
// everything it starts (POSIX: a process group of its own; Windows: a job
// object), its output pipes and an exit handle. Nothing here decides
// anything; the watch loop in process.cpp does.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "engines/common/process.hpp"

namespace morva_engine::detail {

using morva::Expected;

class Child {
 public:
  enum class Output { Capture, Discard };

  static Expected<std::unique_ptr<Child>, ProcessError> spawn(const Command& command, Output output);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never reaped is handed to a background reaper, so that
  // it neither lingers as a zombie nor is waited for here.
  ~Child();

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

  // Whether the child has exited, without reaping it (its process group
  // stays reserved until then). Fails with the system's error text.
  Expected<bool, std::string> has_exited();

  // Blocks up to `timeout`, collecting whatever the pipes bring. Returns
  // early when the child's exit is first seen and, after it, once both
  // pipes have ended.
  void pump(std::chrono::milliseconds timeout);

  // Both output streams have ended (always true for discarded output).
  bool output_done() const;

  // Keeps at most `max` + 1 bytes of standard output; once more arrives the
  // stream is no longer read and stdout_overflowed() turns true.
  void limit_stdout(size_t max) { out_limit_ = max; }
  bool stdout_overflowed() const { return out_overflow_; }

  // Ends the child and every process it started (its process group, its
  // job) while the child is not yet reaped, then reaps it. Errors are
  // ignored: the kill is best effort.
  void kill_tree();

  // Waits for the exit and reaps the child: its exit code, or (POSIX) 128 +
  // the signal that ended it; `signalled` tells which. A child already reaped
  // (by kill_tree) answers its recorded exit.
  struct Exit {
    uint32_t code = 0;
    bool signalled = false;
  };
  Expected<Exit, std::string> reap();

  // Why the bytes for standard input could not be written, once that
  // happened; the stream is closed then.
  const std::optional<std::string>& input_error() const { return in_error_; }

  std::string take_stdout() { return std::move(out_); }
  std::string take_stderr() { return std::move(err_); }

 private:
  Child() = default;

#ifdef _WIN32
  // Both output pipes with their pending reads (child_process_windows.cpp).
  struct Pipes;
  struct PipesDeleter {
    void operator()(Pipes* pipes) const;
  };
  void close_pipes();

  void* process_ = nullptr;
  void* job_ = nullptr;
  bool kill_on_close_ = false;
  uint32_t pid_ = 0;
  std::unique_ptr<Pipes, PipesDeleter> pipes_;
#else
  bool read_some(int& fd, std::string& into);
  void write_some();

  int pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
#endif
  bool exit_seen_ = false;
  bool reaped_ = false;
  Exit exit_;
  std::optional<size_t> out_limit_;
  bool out_overflow_ = false;
  std::string out_, err_;
  // The bytes for standard input and how many of them are written.
  std::string in_;
  size_t in_written_ = 0;
  std::optional<std::string> in_error_;
};

// How the watch loop ended without an error: the child exited and its
// output ended, or the loop ended the child for passing one of the limits.
enum class WatchEnd { Exited, LimitExceeded };

// The watch loop shared by both runners: returns once the child has exited
// and its output has ended, or kills the tree and returns why.
Expected<WatchEnd, ProcessError> wait_with_watchdog(Child& child, const ProcessLimits& limits, CancelFlag cancel,
                                                    const ProgressProbe& probe, const ProgressSink& sink,
                                                    morva::Clock& clock);

}  // namespace morva_engine::detail
