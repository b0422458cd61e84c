#pragma once
// The user's known folders. On Windows these are the known folders Profile,
// RoamingAppData and LocalAppData (for the cache too) and the temporary
// folder; on POSIX the XDG base folders (config, data, cache) and $HOME.
#include <filesystem>
#include <optional>
#include <string_view>

namespace morva::platform {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();
std::optional<std::filesystem::path> local_cache_dir();
// The system's temporary folder (always some path, as the system names it).
std::filesystem::path temp_dir();
// The path of a folder for `name` in the temporary folder that is meant for
// this user alone. Where all users share the temporary folder (POSIX) the
// name carries the user's id ("name-1000"); where the temporary folder is
// the user's own (Windows) it is `name` itself. Nothing is created: make it
// with create_private_dirs (platform/fs.hpp), which refuses a folder of that
// name that another user made first.
std::filesystem::path user_temp_dir(std::string_view name);

}  // namespace morva::platform
