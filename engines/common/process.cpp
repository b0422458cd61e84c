/*
 * Runs child processes under limits and brings paths into a form that can be compared. A watched
 * run spawns the child, polls it until it ends or breaks a limit, then reaps it and collects its
 * output; failures found by the polling loop kill the process tree first. The liveness check
 * instead hands back a child that is still running when its window has passed. Both kinds of run
 * add to one process-wide counter. The path functions resolve a path where they can, normalise its
 * text and compare that text together with its separator.
 */
#include "engines/common/process.hpp"

#include <locale.h>
#include <cstdlib>
#include <cwctype>
#include <filesystem>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "engines/common/child_process.hpp"
#include "platform/fs.hpp"
#include "platform/user_env.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/win32.hpp"
#endif

namespace morva_engine {

std::string_view to_string(TimeoutKind kind) { return kind == TimeoutKind::Total ? "Total" : "Stall"; }

std::string ProcessError::to_string() const {
  switch (kind) {
    case Kind::Spawn: return fmt::format("spawn failed: {}", os_text);
    case Kind::Timeout:
      return timeout == TimeoutKind::Total ? "process exceeded total deadline"
                                           : "process made no progress within stall timeout";
    case Kind::Cancelled: return "process cancelled";
    case Kind::Wait: return fmt::format("wait failed: {}", os_text);
    case Kind::Input: return fmt::format("writing standard input failed: {}", os_text);
  }
  return "process error";
}

std::string fmt_process_error(const ProcessError& error) { return error.to_string(); }

namespace {

// Relaxed order is enough because the number publishes no other data. A spawn that fails leaves it
// unchanged.
std::atomic<uint64_t> started_children{0};

// Child::spawn, counted when it starts a child.
Expected<std::unique_ptr<detail::Child>, ProcessError> spawn_counted(const Command& command,
                                                                     detail::Child::Output output) {
  auto child = detail::Child::spawn(command, output);
  if (child) started_children.fetch_add(1, std::memory_order_relaxed);
  return child;
}

}  // namespace

uint64_t children_started() { return started_children.load(std::memory_order_relaxed); }

namespace detail {

// The order of the checks decides which result wins when several apply in one pass. Cancellation
// comes first, and a finished child is seen before the deadline, so one that ended with its output
// read is Exited even if its time is up too. The child is not reaped here; that is left to the
// caller.
Expected<WatchEnd, ProcessError> wait_with_watchdog(Child& child, const ProcessLimits& limits, CancelFlag cancel,
                                                    const ProgressProbe& probe, const ProgressSink& sink,
                                                    morva::Clock& clock) {
  const auto start = clock.now();
  auto stall_start = start;
  const auto fail = [&](ProcessError error) -> Expected<WatchEnd, ProcessError> {
    child.kill_tree();
    return std::unexpected(std::move(error));
  };
  // Breaking a limit is an ordinary end, not an error, so the caller can still return the captured
  // output with the limit flag set.
  const auto over_limit = [&] {
    child.kill_tree();
    return WatchEnd::LimitExceeded;
  };
  const auto past_max = [&](uint64_t value) { return limits.max_progress && value > *limits.max_progress; };
  if (limits.max_capture) child.limit_stdout(*limits.max_capture);

  // The highest reading so far, not the latest: after 100, readings of 40 and then 90 are no
  // progress and do not restart the stall clock.
  uint64_t best = 0;
  if (probe) {
    best = probe();
    // The sink gets a reading of its own, taken after the first.
    const uint64_t start_value = probe();
    if (past_max(best) || past_max(start_value)) return over_limit();
    if (sink) sink(start_value);
  }

  while (true) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(ProcessError::cancelled());
    if (child.stdout_overflowed()) return over_limit();
    if (const auto& failed = child.input_error()) return fail(ProcessError::input(*failed));

    const auto exited = child.has_exited();
    if (!exited) return fail(ProcessError::wait(exited.error()));
    // Done once the child has ended and both streams are read to their end.
    if (*exited && child.output_done()) return WatchEnd::Exited;

    const auto now = clock.now();
    // Measured from the start, whatever progress is made. A deadline of zero fails in the first
    // pass unless the child has already finished.
    if (now - start >= limits.total_deadline) return fail(ProcessError::timed_out(TimeoutKind::Total));

    // The stall timeout works only with a probe. With a timeout of 30 s and the last rise seen at
    // 10 s, the first pass at or after 40 s without a new best reading ends the run.
    if (probe) {
      const uint64_t value = probe();
      if (past_max(value)) return over_limit();
      if (value > best) {
        best = value;
        stall_start = now;
        if (sink) sink(value);
      } else if (limits.stall_timeout && now - stall_start >= *limits.stall_timeout) {
        return fail(ProcessError::timed_out(TimeoutKind::Stall));
      }
    }

    // The wait is taken from the same clock as the deadlines, so a substituted clock governs both.
    child.pump(clock.pass_wait(kWatchPass));
  }
}

}  // namespace detail

Expected<ProcessOutput, ProcessError> run_with_progress_watchdog(const Command& command, const ProcessLimits& limits,
                                                                 CancelFlag cancel, ProgressProbe probe,
                                                                 ProgressSink sink, morva::Clock& clock) {
  auto child = TRY(spawn_counted(command, detail::Child::Output::Capture));
  const detail::WatchEnd end = TRY(detail::wait_with_watchdog(*child, limits, cancel, probe, sink, clock));
  // Also reached after a limit was exceeded, when the tree has been killed; the exit code may then
  // come from the kill and not from the program.
  const auto exit = child->reap();
  if (!exit) return std::unexpected(ProcessError::wait(exit.error()));
  return ProcessOutput{exit->code, child->take_stdout(), child->take_stderr(), end == detail::WatchEnd::LimitExceeded};
}

// Without a probe the stall timeout and the progress maximum have no effect; the total deadline,
// the capture limit and cancellation still apply.
Expected<ProcessOutput, ProcessError> run_with_watchdog(const Command& command, const ProcessLimits& limits,
                                                        CancelFlag cancel, morva::Clock& clock) {
  return run_with_progress_watchdog(command, limits, cancel, nullptr, nullptr, clock);
}

RunningChild::RunningChild(std::unique_ptr<detail::Child> child) : child_(std::move(child)) {}
RunningChild::RunningChild(RunningChild&&) noexcept = default;
RunningChild& RunningChild::operator=(RunningChild&&) noexcept = default;
RunningChild::~RunningChild() = default;

// A moved-from object has no child: it reports pid 0, and kill_tree does nothing.
uint32_t RunningChild::pid() const { return child_ ? child_->pid() : 0; }

void RunningChild::kill_tree() {
  if (child_) child_->kill_tree();
}

// The exit is checked before the deadline, so even a window of zero looks at the child once, and a
// child that ends just as the window closes is reported as Exited.
Expected<LivenessOutcome, ProcessError> spawn_and_watch_liveness(const Command& command,
                                                                 std::chrono::milliseconds window,
                                                                 morva::Clock& clock) {
  auto child = TRY(spawn_counted(command, detail::Child::Output::Discard));
  const auto deadline = clock.now() + window;
  while (true) {
    const auto exited = child->has_exited();
    if (!exited) {
      child->kill_tree();
      return std::unexpected(ProcessError::wait(exited.error()));
    }
    if (*exited) {
      const auto exit = child->reap();
      if (!exit) return std::unexpected(ProcessError::wait(exit.error()));
      LivenessOutcome out;
      out.kind = LivenessOutcome::Kind::Exited;
      // After a death by signal the exit code keeps its default, since there is no code to report.
      if (!exit->signalled) out.exit_code = static_cast<int32_t>(exit->code);
      return out;
    }
    if (clock.now() >= deadline) {
      LivenessOutcome out;
      out.kind = LivenessOutcome::Kind::Running;
      // Ownership passes to the outcome, and the child goes on running without being killed or
      // reaped here.
      out.child.emplace(std::move(child));
      return out;
    }
    child->pump(clock.pass_wait(kWatchPass));
  }
}

// Quotes one argument so that the usual Windows argument parsing gives back the same text. An
// empty argument must become a pair of quotes, or it would vanish from the command line.
std::string windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  // Counts the backslashes held back until the next character shows what they mean. One backslash
  // before a double quote is written as three and then the quote: two for the backslash, one to
  // escape the quote.
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are plain unless a double quote follows them.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

// The program gets plain quotes without escaping, because the first word of a Windows command line
// is parsed by a simpler rule in which a backslash escapes nothing.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& arg : args) line += " " + windows_argument(arg);
  return line;
}

std::string exit_code_text(std::optional<int32_t> code) { return code ? std::to_string(*code) : std::string("signal"); }

std::string exit_status_text(uint32_t status) {
  // Codes with the top bit set are shown in hex; the width of 10 includes the "0x", giving eight
  // digits, as in 0xc0000005. A status of 1 gives "exit code: 1".
  if (status & 0x8000'0000u) return fmt::format("exit code: {:#010x}", status);
  return fmt::format("exit code: {}", status);
}

// ---- paths -----------------------------------------------------------------

namespace {

#ifdef _WIN32
// The system's own lower case, independent of the user's language.
char32_t lower_scalar(char32_t cp) {
  std::string utf8;
  morva::text::append_utf8(utf8, cp);
  const std::wstring in = morva::platform::win32::widen(utf8);
  wchar_t out[4] = {};
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), static_cast<int>(in.size()), out, 4,
                              nullptr, nullptr, 0);
  if (n <= 0) return cp;
  const std::string lowered = morva::platform::win32::narrow(std::wstring_view(out, static_cast<size_t>(n)));
  size_t pos = 0;
  const char32_t result = morva::text::decode_utf8(lowered, pos);
  // A mapping to more than one scalar does not fit the return value, so the character is then kept
  // as it was.
  return pos == lowered.size() ? result : cp;
}
#else
// Full Unicode lower case from the C.UTF-8 tables.
char32_t lower_scalar(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // The locale is opened once and kept for the life of the process. If the host lacks it,
  // characters outside ASCII keep their case.
  return utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp;
}
#endif

// Full Unicode lower-casing, scalar by scalar.
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = morva::text::decode_utf8(s, pos);
    if (cp == 0x130) {  // İ lowers to i followed by a combining dot above
      out += 'i';
      morva::text::append_utf8(out, 0x307);
    } else if (cp < 0x80) {
      out += morva::text::to_ascii_lower(static_cast<char>(cp));
    } else {
      morva::text::append_utf8(out, lower_scalar(cp));
    }
  }
  return out;
}

// The path resolved through the file system where that is possible. On a
// POSIX host Windows forms (C:\..., \\server\...) are not paths of the host
// and stay as they are.
std::string resolved(std::string_view path) {
  if (path.empty()) return std::string(path);
#ifdef _WIN32
  namespace win32 = morva::platform::win32;
  const auto real = morva::platform::canonical(std::filesystem::path(win32::widen(path)));
  return real ? win32::narrow(real->native()) : std::string(path);
#else
  if (morva::winpath::is_absolute(path)) return std::string(path);
  const auto real = morva::platform::canonical(std::filesystem::path(std::string(path)));
  return real ? real->string() : std::string(path);
#endif
}

}  // namespace

std::string canonical_path(std::string_view path) {
  // decode_utf8 turns every invalid byte into U+FFFD on the way through.
  std::string text = unicode_lower(resolved(path));
  for (char& c : text)
    if (c == '/') c = '\\';
  // The longer prefix has to be tested first, as the shorter one matches it too. \\?\UNC\Srv\Share
  // becomes \\srv\share, and \\?\C:\Dir becomes c:\dir.
  if (text.starts_with("\\\\?\\unc\\")) {
    text = "\\\\" + text.substr(8);
  } else if (text.starts_with("\\\\?\\")) {
    text = text.substr(4);
  }
  while (text.ends_with('\\')) text.pop_back();
  return text;
}

// On a POSIX host its own paths keep their case and their slashes, while Windows forms go through
// canonical_path. The separator records which rule was used, so the two kinds never compare as
// equal. The root "/" keeps its only slash.
PathForm comparison_form(std::string_view path) {
#ifndef _WIN32
  if (!path.empty() && !morva::winpath::is_absolute(path)) {
    std::string text = resolved(path);
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return {std::move(text), '/'};
  }
#endif
  return {canonical_path(path), '\\'};
}

bool form_within(const PathForm& path, const PathForm& root) {
  // An empty path is within nothing and contains nothing, not even another empty one.
  if (path.text.empty() || root.text.empty() || path.separator != root.separator) return false;
  if (path.text == root.text) return true;
  // A shared prefix is not enough; it must end at a separator. c:\data contains c:\data\x but not
  // c:\database. A root such as "/" already ends with its separator, so the character after it can
  // be anything.
  return path.text.size() > root.text.size() && path.text.starts_with(root.text) &&
         (path.text[root.text.size()] == root.separator || root.text.ends_with(root.separator));
}

bool paths_equal(std::string_view a, std::string_view b) {
  const PathForm fa = comparison_form(a), fb = comparison_form(b);
  return !fa.text.empty() && fa.separator == fb.separator && fa.text == fb.text;
}

bool path_is_within(std::string_view path, std::string_view root) {
  return form_within(comparison_form(path), comparison_form(root));
}

// WINDIR is asked only when SystemRoot is not set, not when curl.exe is missing below it. The bare
// name at the end leaves finding the program to whoever starts it.
std::string curl_exe_path() {
  auto root = morva::platform::process_environment_variable("SystemRoot");
  if (!root) root = morva::platform::process_environment_variable("WINDIR");
  if (root) {
    // Passing char8_t makes the path constructor read the bytes as UTF-8; plain char would be read
    // in the active code page on Windows and garble other characters.
    const std::u8string folder(root->begin(), root->end());
    const auto candidate = std::filesystem::path(folder) / "System32" / "curl.exe";
    if (morva::platform::exists(candidate, morva::platform::Links::Follow)) {
      const auto text = candidate.u8string();
      return std::string(text.begin(), text.end());
    }
  }
  return "curl";
}

}  // namespace morva_engine
