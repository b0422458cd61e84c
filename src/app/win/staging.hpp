#pragma once
// The staging area: a per-user scratch folder in the temporary folder where
// packages are downloaded ("downloads", the download cache) and unpacked for
// inspection (working folders "update-...", "inspect-..." and "local-..."),
// and the sweep at every start that removes what is left of earlier runs,
// here and in the portable installs' staging beside the install roots.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/core/errors.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

// The name of a cache file: the FNV-1a hash of `key` as 16 hexadecimal
// digits, "-", and `name` cleaned to a file name component ("download.bin"
// when nothing is left).
std::string cache_file_name(std::string_view key, std::string_view name);

// Creates the download cache (in a staging root of this user's alone) and
// returns the path of the cache file for `key` and `name`, which is neither
// created nor looked at. A root or cache that is a link or belongs to
// another user is refused.
Expected<std::filesystem::path, AppError> downloads_dir(std::string_view key, std::string_view name);

// Removes the download cache with everything in it; none at all is success.
// The staging root is checked first as it is when made: one that is a link
// or another user's folder is refused with the reason and nothing is
// removed. Fails with the reason or the removal's error text.
Expected<void, std::string> discard_download_cache();

// Creates "<prefix>-<uuid>" under the staging root.
Expected<std::filesystem::path, AppError> create_staging_dir(std::string_view prefix);

struct StagingCleanupSummary {
  uint64_t scanned = 0;
  uint64_t removed = 0;
  uint64_t failed = 0;
  bool skipped_busy = false;

  bool operator==(const StagingCleanupSummary&) const = default;
};

// Working folders ("update-", "inspect-", "local-") and cache files at
// least 30 minutes old are removed, and so are the "portable-" folders that
// portable installs unpack in ".morva-app-manager-staging" beside each of
// `install_roots` (such a folder that is a link is not entered); unless an
// operation holds the lock (then nothing is touched) or they are (or hold)
// one of `protected_paths`. A link is removed itself, never what it points
// to. Never fails.
StagingCleanupSummary cleanup_staging(OperationLock& lock, const std::vector<std::filesystem::path>& protected_paths,
                                      const std::vector<std::filesystem::path>& install_roots,
                                      const Clock& clock = system_clock());

}  // namespace morva
