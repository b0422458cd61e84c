#pragma once
// The log files: where they live, the file sink of the process logger, the
// pruning of old files at start, and the reading of the newest file's end for
// diagnostics.
//
// Lines keep the layout of base/log.hpp, "[LEVEL] [target] [file:line]
// message", without time stamps, in standard output and in one file
// "morva-app-manager.log" of at most 2,097,152 bytes. A file that reaches the
// limit starts over empty; no older copy is kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "shell/log_targets.hpp"

namespace morva {

inline constexpr std::string_view kLoggingLogTarget = "morva_app_manager_lib::app::logging";

inline constexpr std::string_view kLogFileBaseName = "morva-app-manager";
inline constexpr std::string_view kLogFileName = "morva-app-manager.log";
inline constexpr uint64_t kMaxLogFileBytes = 2'097'152;
// Log files that survive the pruning at start.
inline constexpr size_t kKeptLogFiles = 5;

// The end of the newest log file that diagnostics read.
inline constexpr uint64_t kLogTailBytes = 16'384;
// The warning and error lines of the tail that diagnostics keep.
inline constexpr size_t kMaxRecentErrors = 30;

// The shell's per-user log folder: the local application-data folder, the
// application identifier, "logs". None when the folder cannot be resolved.
std::optional<std::filesystem::path> app_log_dir();

// A file of the manager's log: a name in valid UTF-8 that begins with
// "morva-app-manager" and contains ".log" anywhere after that.
bool is_log_file_name(std::string_view name);

// Adds the file sink to the process logger (creating the folder) and limits
// the shell's window-system and web-view targets to warnings. Starting again
// replaces the previous file sink. Fails with the logger's text.
Expected<void, std::string> start_file_logging(const std::filesystem::path& logs_dir);
// Removes the file sink (and the target limits), flushing it first.
void stop_file_logging();
// Writes out what the file sink holds in memory.
void flush_file_logging();

// Deletes all but the `keep` newest log files of `folder` (by modification
// time, then by full path; a file whose time cannot be read counts as the
// oldest). Failures are logged and the next file is tried; nothing is raised.
void prune_old_logs(const std::filesystem::path& folder, size_t keep);

// The newest log file of `folder`: the latest modification time, then the
// greater full path, then the later in listing order. Entries whose name or
// metadata cannot be read are skipped.
std::optional<std::filesystem::path> newest_log_file(const std::filesystem::path& folder);

// The file's last 16,384 bytes as text (invalid UTF-8 replaced). When the
// file is longer, the cut first line is dropped up to and including the
// first line feed; a read part without any line feed gives nothing. Any
// failure gives an empty text.
std::string read_log_tail(const std::filesystem::path& file);

// The lines of `tail` that contain "[ERROR]" or "[WARN]", oldest first, at
// most the 30 newest.
std::vector<std::string> recent_error_lines(std::string_view tail);

}  // namespace morva
