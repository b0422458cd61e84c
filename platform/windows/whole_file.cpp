#include "platform/whole_file.hpp"

#include <algorithm>

#include "platform/windows/win32.hpp"

namespace morva::platform {

Expected<std::string, IoError> read_file_up_to(const std::filesystem::path& path, std::size_t max_bytes) {
  // Shared for deleting too, so that a reader never keeps the atomic writer
  // from renaming a new copy over the file.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_io_error());
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(size.QuadPart), max_bytes));
  char buf[65536];
  while (out.size() < max_bytes) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(sizeof buf, max_bytes - out.size()));
    if (!ReadFile(file.get(), buf, want, &n, nullptr)) return std::unexpected(win32::last_io_error());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace morva::platform
