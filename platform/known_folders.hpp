#pragma once
// The user's known folders. On Windows these are the known folders Profile,
// RoamingAppData and LocalAppData and the temporary folder; on POSIX the XDG
// base folders and $HOME.
#include <filesystem>
#include <optional>

namespace morva::platform {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();
// The system's temporary folder (always some path, as the system names it).
std::filesystem::path temp_dir();

}  // namespace morva::platform
