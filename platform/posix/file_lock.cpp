/*
 * Holds an advisory flock on a file through one owned descriptor, which also serves to rewrite the
 * file's text. Opening creates a missing file but takes no lock; that is a separate, non-blocking
 * step.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace morva::platform {
namespace {

int flock_retrying(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Expected<FileLock, IoError> FileLock::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(io_error_from_errno(errno));
  return FileLock(std::move(fd));
}

Expected<bool, IoError> FileLock::try_lock() {
  if (flock_retrying(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
  // Another open file description holds the lock: an ordinary outcome, told apart from a real
  // failure.
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(io_error_from_errno(errno));
}

Expected<void, IoError> FileLock::unlock() {
  if (flock_retrying(fd_.get(), LOCK_UN) != 0) return std::unexpected(io_error_from_errno(errno));
  return {};
}

bool FileLock::replace_content(std::string_view text) {
  if (::ftruncate(fd_.get(), 0) != 0) return false;
  // ftruncate does not move the offset; without the seek, a second call would write behind a gap
  // of zero bytes.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return false;
  while (!text.empty()) {
    const ssize_t n = ::write(fd_.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace morva::platform
