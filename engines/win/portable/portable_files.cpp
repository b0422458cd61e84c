/*
 * Supplies the groundwork for keeping the app as a plain folder: moves and removals that wait out
 * short locks, a tree copy, a size count, the check of a root before it is replaced or removed,
 * and PowerShell calls. The rename and the removal each hand an attempt function to one retry
 * loop, which sorts the error code, logs it and sleeps on the caller's clock. Failures stay
 * std::error_code inside that loop and become an EngineError with a context prefix where they must
 * be shown. The functions share no state.
 */
#include "engines/win/portable/portable.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "engines/win/file_checks.hpp"
#include "engines/win/log_targets.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/sys.hpp"
#include "platform/fs.hpp"

namespace morva_win_engine {

namespace fs = std::filesystem;
namespace log = morva::log;

namespace {

// Only codes of these two categories hold a number that can be compared or looked up as an
// operating system error; another category may use the same number for something else. An empty
// code answers false, whatever its category.
bool carries_os_code(const std::error_code& error) {
  return error && (error.category() == std::system_category() || error.category() == std::generic_category());
}

// Text for log lines: Some(32) for a system code 32, None where the number would mean nothing to
// the system.
std::string raw_os_error(const std::error_code& error) {
  return carries_os_code(error) ? fmt::format("Some({})", error.value()) : std::string("None");
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string fs_error_text(const std::error_code& error) {
  if (carries_os_code(error)) return morva::os_error_text(error.value());
  return error.message();
}

EngineError portable_io_error(std::string_view context, const std::error_code& error) {
  return portable_io_error(context, fs_error_text(error));
}

EngineError portable_io_error(std::string_view context, std::string_view error_text) {
  return EngineError::io(fmt::format("{}: {}", context, error_text));
}

bool is_transient_lock_error(const std::error_code& error) {
  if (!carries_os_code(error)) return false;
#ifdef _WIN32
  // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION.
  return error.value() == 5 || error.value() == 32 || error.value() == 33;
#else
  return error.value() == EBUSY || error.value() == ETXTBSY;
#endif
}

// ---- retried moves and removals -------------------------------------------------

Expected<void, std::error_code> retry_filesystem_operation(std::string_view operation, const fs::path& source,
                                                           const std::optional<fs::path>& destination,
                                                           const std::function<std::error_code()>& attempt,
                                                           morva::Clock& clock) {
  const std::string destination_text = destination ? destination->string() : std::string("none");
  // Looked up anew for each log line, because a half-done operation can change the answer between
  // attempts. A removal has no destination and yields false.
  const auto destination_exists = [&] {
    return destination && morva::platform::exists(*destination, morva::platform::Links::NoFollow);
  };
  constexpr size_t kRetries = std::size(kRetrySchedule);

  // Counts attempts, not retries. With eight delays in the schedule there are at most nine
  // attempts and 50 + 100 + 200 + 400 + 800 + 1600 + 2500 + 5000 = 10650 ms of sleep before the
  // error is returned.
  for (size_t counter = 1;; ++counter) {
    const std::error_code error = attempt();
    if (!error) {
      if (counter > 1 && log::target_enabled(kPortableLogTarget, log::Level::Info))
        LOG_INFO(kPortableLogTarget,
                 "portable filesystem operation succeeded after retry operation={} attempts={} source={} "
                 "destination={}",
                 operation, counter, source.string(), destination_text);
      return {};
    }
    const bool retryable = is_transient_lock_error(error);
    // The second condition also keeps the index in range: attempt 1 waits for entry 0 (50 ms),
    // attempt 8 for entry 7 (5000 ms), and a blocked attempt 9 falls through to the final error.
    if (retryable && counter <= kRetries) {
      const auto delay = kRetrySchedule[counter - 1];
      if (log::target_enabled(kPortableLogTarget, log::Level::Warn))
        LOG_WARN(kPortableLogTarget,
                 "portable filesystem operation temporarily blocked operation={} attempt={} raw_os_error={} "
                 "source_exists={} destination_exists={} source={} destination={} error={}; retrying_in_ms={}",
                 operation, counter, raw_os_error(error),
                 flag(morva::platform::exists(source, morva::platform::Links::NoFollow)), flag(destination_exists()),
                 source.string(), destination_text, fs_error_text(error), delay.count());
      clock.sleep_for(delay);
      continue;
    }
    if (log::target_enabled(kPortableLogTarget, log::Level::Error))
      LOG_ERROR(kPortableLogTarget,
                "portable filesystem operation failed operation={} attempts={} retryable={} raw_os_error={} "
                "source_exists={} destination_exists={} source={} destination={} error={}",
                operation, counter, flag(retryable), raw_os_error(error),
                flag(morva::platform::exists(source, morva::platform::Links::NoFollow)), flag(destination_exists()),
                source.string(), destination_text, fs_error_text(error));
    return std::unexpected(error);
  }
}

Expected<void, std::error_code> rename_with_retry(std::string_view operation, const fs::path& from, const fs::path& to,
                                                  morva::Clock& clock) {
  return retry_filesystem_operation(
      operation, from, to,
      [&] {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      },
      clock);
}

Expected<void, std::error_code> remove_dir_all_with_retry(std::string_view operation, const fs::path& path,
                                                          morva::Clock& clock) {
  return retry_filesystem_operation(
      operation, path, std::nullopt,
      [&] {
        std::error_code ec;
        // A missing folder is an error here, as it is for a rename.
        if (!fs::exists(fs::symlink_status(path, ec)))
          return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        // A removal that fails halfway leaves a smaller tree, and the next attempt goes on with
        // what is left.
        fs::remove_all(path, ec);
        return ec;
      },
      clock);
}

// ---- copying, lookup, size ------------------------------------------------------

Expected<void, EngineError> copy_dir_recursive(const fs::path& source_dir, const fs::path& target_dir) {
  std::error_code ec;
  fs::create_directories(target_dir, ec);
  if (ec) return std::unexpected(portable_io_error("create dir", ec));
  fs::directory_iterator it(source_dir, ec);
  if (ec) return std::unexpected(portable_io_error("read dir", ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(portable_io_error("read dir entry", ec));
    const fs::path& from = it->path();
    const fs::path to = target_dir / from.filename();
    // Tested before the entry's type, so that a junction, which can look like a plain folder, is
    // not walked into; this also keeps the recursion out of link cycles.
    if (morva::platform::is_link_or_reparse(from)) continue;
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(portable_io_error("read dir entry", ec));
    if (fs::is_directory(status)) {
      if (auto copied = copy_dir_recursive(from, to); !copied) return copied;
      continue;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(portable_io_error("copy file", ec));
  }
  // A failed step can leave the iterator at the end, so the loop stops before the check inside it
  // runs. Without this one a partly read folder would pass as fully copied.
  if (ec) return std::unexpected(portable_io_error("read dir entry", ec));
  return {};
}

uint64_t directory_size_kib(const fs::path& dir) {
  // Folders wait on an explicit stack, so a deep tree does not use up the call stack. What cannot
  // be read is passed over: the result may be too low, but the call reports no error.
  std::vector<fs::path> stack{dir};
  uint64_t total = 0;
  const auto add = [&](uint64_t bytes) {
    // Adds without wrapping: when the bytes exceed the room left, the total stays at the maximum.
    total = bytes > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + bytes;
  };
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      struct stat st {};
      // lstat describes a link itself, so a link to a folder counts with its own size and is not
      // pushed on the stack.
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(it->path());
      } else {
        add(static_cast<uint64_t>(st.st_size));
      }
    }
  }
  // Rounded down once, over the sum: files of 1500 and 700 bytes give 2200 / 1024 = 2 KiB, where
  // rounding each file would give 1.
  return total / 1024;
}

// ---- the install root ----------------------------------------------------------------

namespace {

// A copy of the managed app whose entry executable is gone still names
// itself, by the identity of its AppxManifest.xml or by the package name in
// its resources/app.asar. Only these two places count: an app.asar found
// deeper down may be a copy the user keeps among other files.
bool names_the_managed_app(const fs::path& dir) {
  // A manifest that yields no identity, or another one, does not settle the matter; the package
  // name in app.asar is still tried.
  if (const auto manifest = read_manifest_file(dir / "AppxManifest.xml")) {
    if (const auto identity = parse_msix_identity(*manifest); identity && identity->name == kMorvaIdentityName)
      return true;
  }
  const auto package = read_asar_file(dir / "resources" / "app.asar");
  return package && package->name && morva::text::trim(*package->name) == kMorvaPackageName;
}

}  // namespace

fs::path portable_root(const fs::path& typed) {
  return fs::path(morva::winpath::trim_trailing_separators(typed.native()));
}

Expected<void, EngineError> check_portable_root(const fs::path& typed_dir, std::string_view verb,
                                                std::string_view outcome) {
  const fs::path dir = portable_root(typed_dir);
  if (!morva::platform::exists(dir, morva::platform::Links::NoFollow)) return {};
  std::error_code ec;
  if (!fs::is_directory(fs::status(dir, ec)))
    return std::unexpected(EngineError::install(
        fmt::format("refusing to {} {}: it is not a folder; {}", verb, morva::text::path_text(dir), outcome)));
  // is_empty runs first and sets ec, so a folder that cannot be listed is not taken for an empty
  // one and must still be recognised as the app by the next step.
  if (fs::is_empty(dir, ec) && !ec) return {};
  if (detect_windows_install(dir) || names_the_managed_app(dir)) return {};
  return std::unexpected(EngineError::install(
      fmt::format("refusing to {} {}: the folder is not empty and holds no portable Morva install; {}", verb,
                  morva::text::path_text(dir), outcome)));
}

// ---- PowerShell -------------------------------------------------------------------

Expected<std::string, EngineError> run_portable_powershell(std::string_view script, morva::Clock& clock) {
  const ProcessLimits limits{std::nullopt, kPortablePowerShellDeadline};
  auto output = run_powershell(script, limits, clock);
  if (!output) return std::unexpected(EngineError::install(ps_watchdog_error(output.error())));
  return std::move(*output);
}

std::string escape_ps_single_quoted(std::string_view text) {
  // ps_quote returns the text with its surrounding quotes, and cutting one character from each end
  // leaves the doubled inner ones: it's becomes 'it''s' and then it''s.
  const std::string quoted = ps_quote(text).text();
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace morva_win_engine
