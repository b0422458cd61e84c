/*
 * Answers the free-space question for a path that may not exist yet by asking about its closest
 * existing folder instead.
 */
#include "platform/disk.hpp"

#include <system_error>

namespace morva::platform {

namespace {

bool is_existing_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::filesystem::path nearest_existing_folder(std::filesystem::path path) {
  while (!is_existing_folder(path)) {
    auto parent = path.parent_path();
    // A root is its own parent and a bare relative name has an empty one; both end the climb.
    if (parent.empty() || parent == path) break;
    path = std::move(parent);
  }
  return path;
}

Expected<uint64_t, std::string> free_space_at_or_above(const std::filesystem::path& path) {
  return free_space_for_user(nearest_existing_folder(path));
}

}  // namespace morva::platform
