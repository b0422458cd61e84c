#include "engines/common/process.hpp"

#include <locale.h>
#include <cstdlib>
#include <cwctype>
#include <filesystem>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/winpath.hpp"
#include "engines/common/child_process.hpp"
#include "platform/fs.hpp"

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
  }
  return "process error";
}

std::string fmt_process_error(const ProcessError& error) { return error.to_string(); }

namespace detail {

Expected<WatchEnd, ProcessError> wait_with_watchdog(Child& child, const ProcessLimits& limits, CancelFlag cancel,
                                                    const ProgressProbe& probe, const ProgressSink& sink,
                                                    morva::Clock& clock) {
  const auto start = clock.now();
  auto stall_start = start;
  const auto fail = [&](ProcessError error) -> Expected<WatchEnd, ProcessError> {
    child.kill_tree();
    return std::unexpected(std::move(error));
  };
  const auto over_limit = [&] {
    child.kill_tree();
    return WatchEnd::LimitExceeded;
  };
  const auto past_max = [&](uint64_t value) { return limits.max_progress && value > *limits.max_progress; };
  if (limits.max_capture) child.limit_stdout(*limits.max_capture);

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

    const auto exited = child.has_exited();
    if (!exited) return fail(ProcessError::wait(exited.error()));
    // Done once the child has ended and both streams are read to their end.
    if (*exited && child.output_done()) return WatchEnd::Exited;

    const auto now = clock.now();
    if (now - start >= limits.total_deadline) return fail(ProcessError::timed_out(TimeoutKind::Total));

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

    child.pump(clock.pass_wait(kWatchPass));
  }
}

}  // namespace detail

Expected<ProcessOutput, ProcessError> run_with_progress_watchdog(const Command& command, const ProcessLimits& limits,
                                                                 CancelFlag cancel, ProgressProbe probe,
                                                                 ProgressSink sink, morva::Clock& clock) {
  auto child = TRY(detail::Child::spawn(command, detail::Child::Output::Capture));
  const detail::WatchEnd end = TRY(detail::wait_with_watchdog(*child, limits, cancel, probe, sink, clock));
  const auto exit = child->reap();
  if (!exit) return std::unexpected(ProcessError::wait(exit.error()));
  return ProcessOutput{exit->code, child->take_stdout(), child->take_stderr(), end == detail::WatchEnd::LimitExceeded};
}

Expected<ProcessOutput, ProcessError> run_with_watchdog(const Command& command, const ProcessLimits& limits,
                                                        CancelFlag cancel, morva::Clock& clock) {
  return run_with_progress_watchdog(command, limits, cancel, nullptr, nullptr, clock);
}

RunningChild::RunningChild(std::unique_ptr<detail::Child> child) : child_(std::move(child)) {}
RunningChild::RunningChild(RunningChild&&) noexcept = default;
RunningChild& RunningChild::operator=(RunningChild&&) noexcept = default;
RunningChild::~RunningChild() = default;

uint32_t RunningChild::pid() const { return child_ ? child_->pid() : 0; }

void RunningChild::kill_tree() {
  if (child_) child_->kill_tree();
}

Expected<LivenessOutcome, ProcessError> spawn_and_watch_liveness(const Command& command,
                                                                 std::chrono::milliseconds window,
                                                                 morva::Clock& clock) {
  auto child = TRY(detail::Child::spawn(command, detail::Child::Output::Discard));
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
      if (!exit->signalled) out.exit_code = static_cast<int32_t>(exit->code);
      return out;
    }
    if (clock.now() >= deadline) {
      LivenessOutcome out;
      out.kind = LivenessOutcome::Kind::Running;
      out.child.emplace(std::move(child));
      return out;
    }
    child->pump(clock.pass_wait(kWatchPass));
  }
}

std::string exit_code_text(std::optional<int32_t> code) { return code ? std::to_string(*code) : std::string("signal"); }

// ---- paths -----------------------------------------------------------------

namespace {

// Full Unicode lower-casing, scalar by scalar, from the C.UTF-8 tables.
std::string unicode_lower(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = morva::text::decode_utf8(s, pos);
    if (cp == 0x130) {  // İ lowers to i followed by a combining dot above
      out += 'i';
      morva::text::append_utf8(out, 0x307);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    } else {
      morva::text::append_utf8(out, utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp);
    }
  }
  return out;
}

// The path resolved through the file system where that is possible. Windows
// forms (C:\..., \\server\...) are not paths of a POSIX host and stay as
// they are.
std::string resolved(std::string_view path) {
  if (path.empty() || morva::winpath::is_absolute(path)) return std::string(path);
  const auto real = morva::platform::canonical(std::filesystem::path(std::string(path)));
  return real ? real->string() : std::string(path);
}

}  // namespace

std::string canonical_path(std::string_view path) {
  // decode_utf8 turns every invalid byte into U+FFFD on the way through.
  std::string text = unicode_lower(resolved(path));
  for (char& c : text)
    if (c == '/') c = '\\';
  if (text.starts_with("\\\\?\\unc\\")) {
    text = "\\\\" + text.substr(8);
  } else if (text.starts_with("\\\\?\\")) {
    text = text.substr(4);
  }
  while (text.ends_with('\\')) text.pop_back();
  return text;
}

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
  if (path.text.empty() || root.text.empty() || path.separator != root.separator) return false;
  if (path.text == root.text) return true;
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

std::string curl_exe_path() {
  const char* root = std::getenv("SystemRoot");
  if (!root) root = std::getenv("WINDIR");
  if (root) {
    const auto candidate = std::filesystem::path(root) / "System32" / "curl.exe";
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate.string();
  }
  return "curl";
}

std::string url_host(std::string_view url) {
  if (url.find("://") == std::string_view::npos) return {};
  const auto parsed = morva::parse_web_url(url);
  if (!parsed || !parsed->host) return {};
  std::string out = parsed->username.empty() ? std::string() : parsed->username + "@";
  out += parsed->host->serialize();
  if (parsed->port) out += fmt::format(":{}", *parsed->port);
  return out;
}

}  // namespace morva_engine
