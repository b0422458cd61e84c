#include "platform/fs.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "base/io_error.hpp"

namespace morva::platform {

bool is_link_or_reparse(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_plain_directory(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool metadata_exists(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return out;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (current == current.root_path()) continue;
    if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  return {};
}

}  // namespace morva::platform
