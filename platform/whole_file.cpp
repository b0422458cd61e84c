#include "platform/whole_file.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace morva::platform {

Expected<std::string, IoError> read_file_up_to(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out;
  char buffer[65536];
  auto read = read_file_through(path, max_bytes, buffer, [&](std::string_view piece) {
    // A file that fits the buffer comes in one piece, appended once. A
    // longer one is reserved for at its first piece: the file's length is
    // only a hint (it may change while it is read), but it spares the copies
    // of a growing text.
    if (out.empty() && piece.size() == sizeof buffer) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (!ec && size > 0) out.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_bytes)));
    }
    out.append(piece);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // One byte past the limit tells a longer file from one of exactly the limit.
  const std::size_t ask = max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  auto bytes = read_file_up_to(path, ask);
  if (bytes && bytes->size() > max_bytes)
    return std::unexpected(io_error(IoKind::InvalidData, fmt::format("file is larger than {} bytes", max_bytes)));
  return bytes;
}

}  // namespace morva::platform
