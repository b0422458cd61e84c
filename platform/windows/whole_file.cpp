#include "platform/whole_file.hpp"

#include <fmt/format.h>

#include "platform/windows/win32.hpp"

namespace morva::platform {

Expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Shared for deleting too, so that a reader never keeps the atomic writer
  // from renaming a new copy over the file.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_io_error());
  std::string out;
  char buf[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(win32::last_io_error());
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return std::unexpected(io_error(IoKind::InvalidData, fmt::format("file is larger than {} bytes", max_bytes)));
    out.append(buf, n);
  }
  return out;
}

}  // namespace morva::platform
