/*
 * Asks the volume for the bytes the calling user may still use, which a quota can hold below its
 * total free space.
 */
#include "platform/disk.hpp"

#include "platform/windows/win32.hpp"

namespace morva::platform {

Expected<uint64_t, std::string> free_space_for_user(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    return std::unexpected(win32::last_error_text());
  return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace morva::platform
