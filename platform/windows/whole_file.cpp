/*
 * Reads a file in pieces through a buffer of the caller's, and creates a new file that is either
 * written completely or deleted again. Both take errors from the system's last error code, so it
 * is read before any clean-up call can change it.
 */
#include "platform/whole_file.hpp"

#include <algorithm>

#include "platform/windows/win32.hpp"

namespace morva::platform {

// Each piece points into the buffer, which is reused, so the sink must not keep it. With a buffer
// of 4, a file of 10 bytes arrives as 4, 4 and 2; an empty file never reaches the sink. A result
// equal to max_bytes does not tell whether more follows, and after an error the sink may already
// have had some pieces.
Expected<std::size_t, IoError> read_file_through(const std::filesystem::path& path, std::size_t max_bytes,
                                                 std::span<char> buffer,
                                                 const std::function<void(std::string_view piece)>& sink) {
  // Shared for deleting too, so that a reader never keeps the atomic writer
  // from renaming a new copy over the file.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_io_error());
  std::size_t total = 0;
  std::size_t filled = 0;
  bool ended = false;
  while (!ended && total < max_bytes) {
    DWORD n = 0;
    // The cap keeps the size within a DWORD: 4 GiB would be cast to 0, and the empty read would
    // pass for the end of the file.
    const auto want = static_cast<DWORD>(std::min<std::size_t>({buffer.size() - filled, max_bytes - total, 1u << 30}));
    if (!ReadFile(file.get(), buffer.data() + filled, want, &n, nullptr))
      return std::unexpected(win32::last_io_error());
    ended = n == 0;
    filled += n;
    total += n;
    if (filled == buffer.size() || ((ended || total == max_bytes) && filled > 0)) {
      sink(std::string_view(buffer.data(), filled));
      filled = 0;
    }
  }
  return total;
}

Expected<void, IoError> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW refuses every existing name, a link included; the file
  // takes the access of the user's own folder it is made in.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return std::unexpected(win32::last_io_error());
  const auto fail = [&](IoError error) -> Expected<void, IoError> {
    // The file is open without sharing, so it must be closed before it can be deleted. Releasing
    // the handle keeps its destructor from closing it twice.
    CloseHandle(file.release());
    DeleteFileW(path.c_str());
    return std::unexpected(std::move(error));
  };
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &n, nullptr)) return fail(win32::last_io_error());
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return fail(io_error(IoKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(n);
  }
  if (!CloseHandle(file.release())) {
    const IoError error = win32::last_io_error();
    DeleteFileW(path.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace morva::platform
