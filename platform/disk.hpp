#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace morva::platform {

// Bytes of the volume holding `folder` that the calling user may use.
// Fails with the system's error text.
Expected<uint64_t, std::string> free_space_for_user(const std::filesystem::path& folder);

}  // namespace morva::platform
