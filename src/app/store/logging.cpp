/*
 * Manages the program's log file: attaches and detaches the file sink, deletes old logs, and finds
 * and reads the newest one for its recent errors. Starting, stopping and flushing share one sink
 * behind one mutex, so they may be called from different threads. The reading side works on the
 * files alone and chains together: newest_log_file gives the path, read_log_tail its last part,
 * and recent_error_lines the warnings and errors in it.
 */
#include "src/app/store/logging.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/rotating_file_sink.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"
#include "src/app/store/app_identity.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;

// The sink attached to the logger at present, or null when file logging is off; read or change it
// only with the mutex held.
struct FileSink {
  std::mutex mutex;
  spdlog::sink_ptr sink;
};

// Created on first use, which the language makes safe even when several threads arrive at once.
FileSink& file_sink() {
  static FileSink instance;
  return instance;
}

void limit_shell_layers(log::Level minimum) {
  log::set_target_min_level(kWindowSystemLogTarget, minimum);
  log::set_target_min_level(kWebViewLogTarget, minimum);
}

// A log file found in a folder listing.
struct LogEntry {
  fs::path path;
  std::chrono::system_clock::time_point modified;
};

// Newest first: the later time, then the greater path text.
bool newer(const LogEntry& a, const LogEntry& b) {
  // Comparing paths on equal times makes the order independent of how the folder happens to be
  // listed.
  if (a.modified != b.modified) return a.modified > b.modified;
  return a.path.native() > b.path.native();
}

}  // namespace

// Only composes the path; it does not create the folder.
std::optional<fs::path> app_log_dir() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / std::string(kAppIdentifier) / "logs";
}

// The ".log" may stand anywhere in the name, so a file with something after it, such as a number,
// passes too.
bool is_log_file_name(std::string_view name) {
  return text::is_valid_utf8(name) && name.starts_with(kLogFileBaseName) && text::contains(name, ".log");
}

// Calling it again switches to the new folder. The sink is built before the old one is touched, so
// if the file cannot be opened the error is returned and earlier logging goes on unchanged.
Expected<void, std::string> start_file_logging(const fs::path& logs_dir) {
  spdlog::sink_ptr sink;
  try {
    // No archived copies: a full file is truncated and written anew.
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((logs_dir / kLogFileName).string(), kMaxLogFileBytes,
                                                                  /*max_files=*/0);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
  FileSink& current = file_sink();
  std::lock_guard lock(current.mutex);
  // Without this a second start would leave two sinks attached, and the old one could no longer be
  // reached to remove it.
  if (current.sink) log::remove_sink(current.sink);
  current.sink = sink;
  log::add_sink(std::move(sink));
  // Every line reaches the file at once: a program that ends abruptly keeps
  // its last lines, and a reader of the file sees them as they happen.
  log::logger().flush_on(spdlog::level::trace);
  // Paired with the Trace level set in stop_file_logging: the two window layers are held to
  // warnings only while a file is attached.
  limit_shell_layers(log::Level::Warn);
  return {};
}

// Does nothing when no file is attached, so it can be called twice.
void stop_file_logging() {
  FileSink& current = file_sink();
  std::lock_guard lock(current.mutex);
  if (!current.sink) return;
  current.sink->flush();
  log::remove_sink(current.sink);
  current.sink.reset();
  limit_shell_layers(log::Level::Trace);
}

void flush_file_logging() {
  FileSink& current = file_sink();
  std::lock_guard lock(current.mutex);
  if (current.sink) current.sink->flush();
}

// Keeps the `keep` newest files. With keep at 3 and five logs, sorted newest first, the entries at
// 3 and 4 are deleted; with three or fewer the loop does not run. A file that cannot be deleted is
// logged and the rest are still tried.
void prune_old_logs(const fs::path& folder, size_t keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;

  std::vector<LogEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!is_log_file_name(path.filename().native())) continue;
    // Unknown times sort as the oldest, like a file from 1970.
    const auto modified = platform::modified_time(path, platform::Links::Follow);
    entries.push_back({path, modified.value_or(std::chrono::system_clock::time_point{})});
  }
  std::sort(entries.begin(), entries.end(), newer);

  for (size_t i = keep; i < entries.size(); ++i) {
    const fs::path& path = entries[i].path;
    std::error_code remove_ec;
    if (fs::remove(path, remove_ec) && !remove_ec) {
      LOG_DEBUG(kLoggingLogTarget, "pruned old log file path={}", path.string());
    } else {
      // remove() also returns false without an error when the file was already gone, so that case
      // needs its own text.
      const std::string error = remove_ec ? remove_ec.message() : std::string("file vanished");
      LOG_WARN(kLoggingLogTarget, "failed to prune old log file path={} error={}", path.string(), error);
    }
  }
}

std::optional<fs::path> newest_log_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;

  std::optional<LogEntry> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!is_log_file_name(path.filename().native())) continue;
    const auto modified = platform::modified_time(path, platform::Links::Follow);
    // Unlike in pruning, a file whose time cannot be read is passed over here and never chosen.
    if (!modified) continue;
    LogEntry entry{path, *modified};
    // On complete equality the later entry of the listing wins.
    if (!best || !newer(*best, entry)) best = std::move(entry);
  }
  if (!best) return std::nullopt;
  return best->path;
}

// Every failure gives an empty text, the same as an empty file does.
std::string read_log_tail(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  const bool cut = static_cast<uint64_t>(size) > kLogTailBytes;
  // With a limit of 10 bytes, a file of 25 would be read from byte 15; a file of exactly 10 is
  // read whole and not counted as cut.
  const std::streamoff start = cut ? size - static_cast<std::streamoff>(kLogTailBytes) : 0;
  in.seekg(start, std::ios::beg);
  if (!in) return {};
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return {};

  // The cut can fall inside a multi-byte character; the damage then lies in the first line, which
  // is dropped below.
  std::string tail = text::lossy_utf8(bytes);
  if (!cut) return tail;
  // The first line was cut somewhere in its middle.
  const size_t newline = tail.find('\n');
  // The whole tail is part of a single long line, so no complete line is left to return.
  if (newline == std::string::npos) return {};
  return tail.substr(newline + 1);
}

// Matches the level marks anywhere in a line, so a message that itself contains "[WARN]" is picked
// up as well.
std::vector<std::string> recent_error_lines(std::string_view tail) {
  std::vector<std::string> lines;
  if (tail.empty()) return lines;
  for (std::string_view line : text::split(tail, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::contains(line, "[ERROR]") || text::contains(line, "[WARN]")) lines.emplace_back(line);
  }
  // Drops from the front, because the latest lines stand at the end of a log.
  if (lines.size() > kMaxRecentErrors) lines.erase(lines.begin(), lines.end() - kMaxRecentErrors);
  return lines;
}

}  // namespace morva
