/*
 * Asks statvfs how many bytes the file system holding a folder still offers to ordinary users.
 */
#include "platform/disk.hpp"

#include <sys/statvfs.h>
#include <cerrno>

#include "base/io_error.hpp"

namespace morva::platform {

Expected<uint64_t, std::string> free_space_for_user(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  // f_bavail counts units of f_frsize: 1000 units of 4096 bytes give 4096000.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace morva::platform
