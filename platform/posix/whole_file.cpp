/*
 * Reads a file in pieces through a caller's buffer, and creates new files readable by their owner
 * only. Reading fills the buffer across short reads before passing it on, up to a byte limit.
 * Creation leaves either the whole content or, after an error, tries to remove the file again.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "platform/file_descriptor.hpp"

namespace morva::platform {

Expected<std::size_t, IoError> read_file_through(const std::filesystem::path& path, std::size_t max_bytes,
                                                 std::span<char> buffer,
                                                 const std::function<void(std::string_view piece)>& sink) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error_from_errno(errno));
  std::size_t total = 0;
  std::size_t filled = 0;
  bool ended = false;
  while (!ended && total < max_bytes) {
    // With a buffer of 4 and a limit of 6, a 10-byte file is read as 4 and then 2 bytes, and the
    // result is 6.
    const std::size_t want = std::min(buffer.size() - filled, max_bytes - total);
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    ended = n == 0;
    filled += static_cast<std::size_t>(n);
    total += static_cast<std::size_t>(n);
    // The last piece may be shorter than the buffer. The view is valid only during the call, since
    // the next read overwrites the buffer.
    if (filled == buffer.size() || ((ended || total == max_bytes) && filled > 0)) {
      sink(std::string_view(buffer.data(), filled));
      filled = 0;
    }
  }
  return total;
}

Expected<void, IoError> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL with O_CREAT refuses every existing name, a link included,
  // without following it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(io_error_from_errno(errno));
  // The error is built from errno before this runs, so closing and unlinking cannot change what is
  // reported.
  const auto fail = [&](IoError error) -> Expected<void, IoError> {
    (void)fd.reset();
    ::unlink(path.c_str());
    return std::unexpected(std::move(error));
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (n == 0) return fail(io_error(IoKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closed explicitly because close can report a late write error; the reset inside fail then
  // finds nothing to close.
  if (!fd.reset()) return fail(io_error_from_errno(errno));
  return {};
}

}  // namespace morva::platform
