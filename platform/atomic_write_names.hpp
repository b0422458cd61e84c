#pragma once
// What every system's atomic write shares: the check of the target, the one
// lock of the process and the names of the target's siblings for one write.
#include <filesystem>
#include <mutex>
#include <string>

#include "base/expected.hpp"
#include "base/io_error.hpp"

namespace morva::platform {

struct AtomicWriteNames {
  std::filesystem::path parent;
  // "tmp-<pid>-<n>", unique to this write in this process.
  std::string tmp_suffix;
  std::filesystem::path temp;
  std::filesystem::path backup;
};

// Held for the whole of one write: all writes of a process are serialised.
std::mutex& atomic_write_lock();

// Makes the missing folders of `dir`, for the user alone; each system has its own.
Expected<void, IoError> create_dirs(const std::filesystem::path& dir);

// Refuses a `path` that names no file below a folder, makes the folders
// above it, and gives the names this write uses.
Expected<AtomicWriteNames, IoError> atomic_write_names(const std::filesystem::path& path);

}  // namespace morva::platform
