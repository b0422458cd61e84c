#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace morva::platform {

// Bytes of the volume holding `folder` that the calling user may use.
// Fails with the system's error text.
std::expected<uint64_t, std::string> free_space_for_user(const std::filesystem::path& folder);

}  // namespace morva::platform
