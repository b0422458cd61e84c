#include "platform/whole_file.hpp"

#include <algorithm>

#include "platform/windows/win32.hpp"

namespace morva::platform {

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

}  // namespace morva::platform
