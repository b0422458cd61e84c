#include "platform/whole_file.hpp"

#include <fmt/format.h>

namespace morva::platform {

Expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // One byte past the limit tells a longer file from one of exactly the limit.
  const std::size_t ask = max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  auto bytes = read_file_up_to(path, ask);
  if (bytes && bytes->size() > max_bytes)
    return std::unexpected(io_error(IoKind::InvalidData, fmt::format("file is larger than {} bytes", max_bytes)));
  return bytes;
}

}  // namespace morva::platform
