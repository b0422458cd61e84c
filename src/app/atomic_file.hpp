#pragma once
// How the manager's state and configuration files are replaced, and the
// naming rule for their siblings (".bak", the temporary copy).
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/expected.hpp"
#include "base/io_error.hpp"

namespace morva {

// Which copy a backup-aware read used.
enum class LoadSource { Primary, Backup, None };

// settings.json + "bak" -> settings.json.bak; notes -> notes.bak.
std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Replaces the file at `path` with exactly `bytes`. The target always names a
// whole file (the old content or the new); after success the ".bak" sibling
// holds exactly what the target held before, when it existed. Blocks until the
// data is on the device. All calls in a process are serialised.
Expected<void, IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Whether `path`'s ".bak" sibling exists; false for no path.
bool backup_file_exists(const std::optional<std::filesystem::path>& path);

// Reads a whole file; fails with the system's error.
Expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace morva
