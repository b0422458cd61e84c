#pragma once
// The child-process runner: every program the engine starts goes through
// here, with its output captured and under a watchdog (total deadline,
// optional stall timer fed by a progress probe, optional cancel flag). When
// the watchdog fires the child and everything it started are ended.
//
// Also here: path canonicalisation and comparison, the curl program's
// location and the host part of a URL.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/expected.hpp"

namespace morva_engine {

using morva::Expected;

namespace detail {
class Child;
}

// The process creation flag that keeps a console window from appearing. The
// engine sets it on every command; hosts without consoles ignore it.
inline constexpr uint32_t kCreateNoWindow = 0x08000000;

struct Command {
  std::string program;  // a path, or a bare name found through the search path
  std::vector<std::string> args;
  uint32_t creation_flags = kCreateNoWindow;
  // Variables set for the child on top of the manager's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Variables of the manager's own environment the child does not get.
  std::vector<std::string> env_removed;
  // Bytes for the child's standard input, which is closed once they are
  // written (or once the child stops reading it); none: the child shares
  // the manager's own. A secret goes here rather than among the arguments,
  // which other programs of the machine can read.
  std::optional<std::string> std_in;
};

enum class TimeoutKind { Total, Stall };

// "Total" or "Stall".
std::string_view to_string(TimeoutKind kind);

struct ProcessError {
  enum class Kind { Spawn, Timeout, Cancelled, Wait, Input };

  Kind kind = Kind::Spawn;
  std::string os_text;  // Spawn, Wait and Input: the system's message and error number
  TimeoutKind timeout = TimeoutKind::Total;

  static ProcessError spawn(std::string text) { return {Kind::Spawn, std::move(text), {}}; }
  static ProcessError timed_out(TimeoutKind kind) { return {Kind::Timeout, {}, kind}; }
  static ProcessError cancelled() { return {Kind::Cancelled, {}, {}}; }
  static ProcessError wait(std::string text) { return {Kind::Wait, std::move(text), {}}; }
  // The bytes for the child's standard input could not be written (other
  // than because the child stopped reading them).
  static ProcessError input(std::string text) { return {Kind::Input, std::move(text), {}}; }

  std::string to_string() const;
};

std::string fmt_process_error(const ProcessError& error);

struct ProcessLimits {
  ProcessLimits() = default;
  ProcessLimits(std::optional<std::chrono::milliseconds> stall, std::chrono::milliseconds total)
      : stall_timeout(stall), total_deadline(total) {}

  // Only counts when a progress probe is given.
  std::optional<std::chrono::milliseconds> stall_timeout;
  std::chrono::milliseconds total_deadline{0};
  // Standard output beyond this many bytes ends the child: the output then
  // holds the first max_capture + 1 bytes, so the caller can tell that there
  // was more, without ever holding more.
  std::optional<size_t> max_capture;
  // A progress probe value above this ends the child (a download whose file
  // grows past the size it may have, whatever the program itself enforces).
  std::optional<uint64_t> max_progress;
};

struct ProcessOutput {
  // The exit code; a child ended by a signal reports 128 + the signal number.
  uint32_t status = 0;
  std::string std_out;
  std::string std_err;
  // The runner ended the child because it passed max_capture or
  // max_progress; `status` is then that of the killed child.
  bool limit_exceeded = false;
};

using ProgressProbe = std::function<uint64_t()>;
using ProgressSink = std::function<void(uint64_t)>;
// Raised by another thread; read once per pass.
using CancelFlag = const std::atomic<bool>*;

// How often the watchdog looks at the child. The child's exit itself is
// seen at once, not at the next pass.
inline constexpr std::chrono::milliseconds kWatchPass{50};

Expected<ProcessOutput, ProcessError> run_with_watchdog(const Command& command, const ProcessLimits& limits,
                                                        CancelFlag cancel = nullptr,
                                                        morva::Clock& clock = morva::system_clock());

Expected<ProcessOutput, ProcessError> run_with_progress_watchdog(const Command& command, const ProcessLimits& limits,
                                                                 CancelFlag cancel, ProgressProbe probe,
                                                                 ProgressSink sink,
                                                                 morva::Clock& clock = morva::system_clock());

// How many children the runner has started in this process so far (runs
// and liveness watches alike): what shows that an answer came without one.
uint64_t children_started();

// A child left running by spawn_and_watch_liveness; the caller owns it.
// Letting it go does not end it: the program runs on and is reaped in the
// background when it exits.
class RunningChild {
 public:
  explicit RunningChild(std::unique_ptr<detail::Child> child);
  RunningChild(RunningChild&&) noexcept;
  RunningChild& operator=(RunningChild&&) noexcept;
  ~RunningChild();

  uint32_t pid() const;
  // Ends the child and its descendants and waits for it.
  void kill_tree();

 private:
  std::unique_ptr<detail::Child> child_;
};

struct LivenessOutcome {
  enum class Kind { Running, Exited };

  Kind kind = Kind::Exited;
  std::optional<RunningChild> child;  // Running
  std::optional<int32_t> exit_code;   // Exited: none when a signal ended it
};

// Starts the command with its output discarded and reports whether it is
// still running once `window` has passed.
Expected<LivenessOutcome, ProcessError> spawn_and_watch_liveness(const Command& command,
                                                                 std::chrono::milliseconds window,
                                                                 morva::Clock& clock = morva::system_clock());

// The command line a Windows program is started with: the program in double
// quotes (a file name cannot hold one), then each argument as the C runtime
// and CommandLineToArgvW read it back: an empty argument or one with white
// space or a double quote goes in double quotes, with every double quote
// escaped and the backslashes before a double quote or the closing quote
// doubled; other arguments go as they are.
std::string windows_argument(std::string_view arg);
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// An exit code in decimal, or "signal" when there is none.
std::string exit_code_text(std::optional<int32_t> code);
// A process's exit status as Windows shows it: "exit code: N", or for a
// status with its highest bit set (an NTSTATUS) "exit code: 0xNNNNNNNN".
std::string exit_status_text(uint32_t status);

// Windows paths compared the way the system compares them: resolved where
// they exist, backslashes, lower case, no verbatim prefix, no trailing
// separator.
std::string canonical_path(std::string_view path);

// A path in the form in which paths are compared. Windows paths compare as
// Windows compares them (canonical_path: any separator, letter case
// ignored). The names of a POSIX host are the file system's own: resolved
// where they exist, trailing "/" dropped, letter case kept.
struct PathForm {
  std::string text;
  char separator = '\\';
};
PathForm comparison_form(std::string_view path);
// True when `path` is `root` or lies below it; never for an empty form.
bool form_within(const PathForm& path, const PathForm& root);

bool paths_equal(std::string_view a, std::string_view b);
bool path_is_within(std::string_view path, std::string_view root);

// "System32\curl.exe" under SystemRoot (or WINDIR) when it exists, else "curl".
std::string curl_exe_path();

// The authority of a URL, for messages: user name, host and port as the
// address parser reads them, never the password; empty when the text is not
// an address with "://".
std::string url_host(std::string_view url);

}  // namespace morva_engine
