/*
 * Opens a lock file, takes an exclusive lock on it without waiting, and rewrites the text inside.
 * The file is opened as a system handle and kept as a C runtime descriptor, from which the other
 * methods get the handle back. `held_` records what this object has locked, so asking or unlocking
 * twice does no harm.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <io.h>

#include "platform/windows/win32.hpp"

namespace morva::platform {
namespace {

HANDLE handle_of(const UniqueFd& fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd.get())); }

// The lock covers one byte far past any content, so that the note in the
// file stays readable and writable for everyone, as an advisory lock is.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// Locking and unlocking must name the same range, so both take it from here: the high half alone
// is set, which puts the byte at 0x7FFFFFFF00000000.
OVERLAPPED lock_range() {
  OVERLAPPED range{};
  range.Offset = 0;
  range.OffsetHigh = kLockOffsetHigh;
  return range;
}

}  // namespace

Expected<FileLock, IoError> FileLock::open(const std::filesystem::path& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_io_error());
  win32::Handle owner(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::unexpected(win32::last_io_error());
  // The open did not follow a link, so these attributes are the link's own and it is refused here,
  // as a folder is.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(win32::io_error(ERROR_CANT_ACCESS_FILE));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) return std::unexpected(win32::io_error(ERROR_TOO_MANY_OPEN_FILES));
  // The descriptor owns the handle from here on. Letting go any earlier would leak it when no
  // descriptor could be made; not letting go would close it twice.
  owner.release();
  return FileLock(UniqueFd(fd));
}

Expected<bool, IoError> FileLock::try_lock() {
  // Byte-range locks do not nest: the holder asking again is answered from
  // what it holds.
  if (held_) return true;
  OVERLAPPED range = lock_range();
  if (LockFileEx(handle_of(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    held_ = true;
    return true;
  }
  const DWORD err = GetLastError();
  // Another holder is an ordinary answer, false, and not an error.
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
  return std::unexpected(win32::io_error(err));
}

Expected<void, IoError> FileLock::unlock() {
  if (!held_) return {};
  OVERLAPPED range = lock_range();
  if (!UnlockFileEx(handle_of(fd_), 0, 1, 0, &range)) return std::unexpected(win32::last_io_error());
  held_ = false;
  return {};
}

// The old text is cut off before the new one is written, so after a false answer the file may be
// empty or hold only a part.
bool FileLock::replace_content(std::string_view text) {
  HANDLE file = handle_of(fd_);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return false;
  while (!text.empty()) {
    DWORD n = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace morva::platform
