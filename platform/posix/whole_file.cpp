#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "platform/file_descriptor.hpp"

namespace morva::platform {

Expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error_from_errno(errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return std::unexpected(io_error(IoKind::InvalidData, fmt::format("file is larger than {} bytes", max_bytes)));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace morva::platform
