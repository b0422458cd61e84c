#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace morva::platform {

// Bytes of the volume holding `folder` that the calling user may use.
// Fails with the system's error text.
Expected<uint64_t, std::string> free_space_for_user(const std::filesystem::path& folder);

// The path itself when it is a folder, else its nearest existing ancestor,
// else its topmost ancestor.
std::filesystem::path nearest_existing_folder(std::filesystem::path path);

// The same for the nearest existing folder at or above `path` (the path
// itself when it is a folder), so that a folder still to be made can be
// asked about.
Expected<uint64_t, std::string> free_space_at_or_above(const std::filesystem::path& path);

}  // namespace morva::platform
