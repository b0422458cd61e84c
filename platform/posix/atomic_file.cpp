/*
 * Replaces a file by writing a complete sibling, forcing it to the device and renaming it over the
 * target. write_atomic holds the process lock from before the names are drawn until the folder is
 * synced. The backup is refreshed between writing the sibling and publishing it, while the target
 * still has its old content. A failure up to and including the publishing rename unlinks the
 * temporary file and names its step; after that rename no error is reported.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

#include <system_error>

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/text.hpp"
#include "platform/atomic_write_names.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/whole_file.hpp"

namespace morva::platform {

Expected<void, IoError> create_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (current == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io_error_from_errno(errno));
  }
  struct stat st {};
  // mkdir answers EEXIST for a plain file as well, so only this check tells whether the whole path
  // ended up as a folder.
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(io_error_from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(io_error_from_errno(ENOTDIR));
  return {};
}

namespace {

IoError last_error() { return io_error_from_errno(errno); }

Expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Treated as an error because retrying a write that takes nothing could loop forever.
    if (n == 0) return std::unexpected(io_error(IoKind::WriteZero, "failed to write whole buffer"));
    // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

AtomicWriteError failed_at(AtomicWriteStep step, IoError error) { return {std::move(error), step}; }

// Writes `bytes` to a new file at `path` and forces it to the device. Links
// are never followed: a link planted under the temporary name fails the write.
Expected<void, AtomicWriteError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(failed_at(AtomicWriteStep::Create, last_error()));
  if (auto written = write_all(fd.get(), bytes); !written)
    return std::unexpected(failed_at(AtomicWriteStep::Write, written.error()));
  if (::fsync(fd.get()) != 0) return std::unexpected(failed_at(AtomicWriteStep::Flush, last_error()));
  // Closed explicitly because the destructor discards the result, and a failed close has to fail
  // the write.
  if (!fd.reset()) return std::unexpected(failed_at(AtomicWriteStep::Flush, last_error()));
  return {};
}

// Points `backup` at the target's current content without ever removing the
// target: a hard link under a temporary name renamed onto the backup, or a
// copy when the file system has no hard links.
Expected<void, IoError> refresh_backup(const std::filesystem::path& target, const std::filesystem::path& backup,
                                       const std::filesystem::path& staging) {
  ::unlink(staging.c_str());
  // link refuses an existing name, hence the unlink just before and the staging name: the rename
  // below can replace an old backup in one step, which link cannot.
  if (::link(target.c_str(), staging.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(io_error_from_errno(err));
    auto content = read_whole_file(target);
    if (!content) return std::unexpected(content.error());
    // A hard link shares the target's permission bits, but a copy is a new file, so it is created
    // for the user alone.
    if (auto copied = write_new_file(staging, *content, 0600); !copied) {
      ::unlink(staging.c_str());
      return std::unexpected(IoError(copied.error()));
    }
  }
  if (::rename(staging.c_str(), backup.c_str()) != 0) {
    // Taken before the unlink, which may overwrite errno.
    const IoError error = last_error();
    ::unlink(staging.c_str());
    return std::unexpected(error);
  }
  return {};
}

// Makes the rename itself durable, as far as the system allows: failures are ignored because the
// new content is already in place. A bare file name has an empty parent, which means the current
// folder.
void sync_folder(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

Expected<void, AtomicWriteError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                              AtomicWriteOptions options) {
  std::lock_guard lock(atomic_write_lock());
  auto names = atomic_write_names(path);
  if (!names) return std::unexpected(failed_at(AtomicWriteStep::Folder, names.error()));
  const auto& [parent, tmp_suffix, temp, backup] = *names;

  // A replaced file keeps its permission bits (a file holding secrets stays private).
  mode_t mode = static_cast<mode_t>(options.new_file_mode & 07777);
  struct stat existing {};
  const bool target_exists = ::stat(path.c_str(), &existing) == 0;
  if (target_exists) mode = existing.st_mode & 07777;

  if (auto written = write_new_file(temp, bytes, mode); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  // open applies the umask to the mode: replacing a 0664 file under umask 022 would leave 0644, so
  // the bits are set again here, before the file becomes visible under its real name.
  if (target_exists) ::fchmodat(AT_FDCWD, temp.c_str(), mode, 0);

  if (target_exists && options.backup == BackupStep::Refresh) {
    crash_point("write-atomic.before-backup-rename");
    // For settings.json this gives a name like settings.json.bak.tmp-4242-1, distinct from the
    // temporary file of the same write.
    const auto backup_staging = sibling_path_with_suffix(backup, tmp_suffix);
    auto backed_up = refresh_backup(path, backup, backup_staging);
    // NotFound means the target disappeared after the stat above, so there is no old content to
    // keep and the write goes on.
    if (!backed_up && backed_up.error().kind != IoKind::NotFound) {
      ::unlink(temp.c_str());
      return std::unexpected(failed_at(AtomicWriteStep::Backup, backed_up.error()));
    }
  }

  crash_point("write-atomic.before-publish-rename");
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const IoError error = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(failed_at(AtomicWriteStep::Rename, error));
  }
  sync_folder(parent);
  crash_point("write-atomic.after-publish-rename");
  return {};
}

}  // namespace morva::platform
