#pragma once
// Replacing a state or configuration file as a whole, the naming rule for
// its siblings (".bak", the temporary copy), the reads that fall back to the
// ".bak" copy, and putting that copy back in place.
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "base/io_error.hpp"

namespace morva::platform {

// Which copy a backup-aware read used.
enum class LoadSource { Primary, Backup, None };

// settings.json + "bak" -> settings.json.bak; notes -> notes.bak.
std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Whether a replaced file's previous content is kept as its ".bak" sibling.
enum class BackupStep { Refresh, Skip };

struct AtomicWriteOptions {
  BackupStep backup = BackupStep::Refresh;
  // Permission bits of a file that did not exist (the umask applies); a
  // replaced file keeps its own.
  unsigned new_file_mode = 0666;
};

// The step of a replacement that failed, for callers whose messages name it.
enum class AtomicWriteStep {
  Folder,  // the path names no file below a folder, or its folders cannot be made
  Create,  // the temporary sibling cannot be created
  Write,   // writing it fails
  Flush,   // forcing it to the device, or closing it, fails
  Backup,  // the ".bak" sibling cannot be refreshed
  Rename,  // the temporary sibling cannot be renamed over the file
};

// The system's error, and the step it came from.
struct AtomicWriteError : IoError {
  AtomicWriteStep step = AtomicWriteStep::Rename;
};

// Replaces the file at `path` with exactly `bytes`. The target always names a
// whole file (the old content or the new); with the backup step, after success
// the ".bak" sibling holds exactly what the target held before, when it
// existed. Missing folders above it are made for the user alone. Blocks until
// the data is on the device. Links are never followed under the temporary
// name. All calls in a process are serialised. A failure leaves no temporary
// sibling behind.
Expected<void, AtomicWriteError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                              AtomicWriteOptions options = {});

// Whether `path`'s ".bak" sibling exists; false for no path.
bool backup_file_exists(const std::optional<std::filesystem::path>& path);

// `read` of the file, or when it gives nothing, of its ".bak" sibling; the
// source says which one answered. `read` returns an optional-like value.
template <class Read>
auto read_with_backup(const std::filesystem::path& path, Read&& read)
    -> std::pair<std::invoke_result_t<Read&, const std::filesystem::path&>, LoadSource> {
  if (auto primary = read(path)) return {std::move(primary), LoadSource::Primary};
  if (auto backup = read(sibling_path_with_suffix(path, "bak"))) return {std::move(backup), LoadSource::Backup};
  return {{}, LoadSource::None};
}

// The step of a backup restore that failed.
enum class RestoreStep { CreateFolder, SetAside, MoveIn };

struct RestoreError {
  RestoreStep step = RestoreStep::MoveIn;
  IoError error;
};

// Puts `backup` in the place of `file`: the current file, when there is one,
// is set aside (settings.json -> settings.restore-current-<pid>), the backup
// is renamed onto the file and the aside copy removed. When the backup cannot
// be moved in, the aside copy goes back to its place.
Expected<void, RestoreError> restore_backup(const std::filesystem::path& file, const std::filesystem::path& backup);

}  // namespace morva::platform
