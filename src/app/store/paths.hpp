#pragma once
// Where the manager keeps its state, where packages are staged, and where the
// managed app's home is. Every function reads the environment anew.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.hpp"

namespace morva::paths {

inline constexpr std::string_view kLogTarget = "morva_app_manager_lib::app::paths";

// The packaged smoke mode: JXO_PACKAGED_SMOKE_RUN and
// JXO_PACKAGED_SMOKE_DATA_DIR move all state into a fresh folder directly
// inside the temporary folder.
struct SmokeNotSet {};
struct SmokeInvalid {};
struct SmokeValid {
  std::string run_id;
  std::filesystem::path data_dir;  // canonical
};
using PackagedSmokeRun = std::variant<SmokeNotSet, SmokeInvalid, SmokeValid>;

PackagedSmokeRun packaged_smoke_data_dir();

// The folder of all manager state files; none when there is none (an
// invalid smoke configuration, or unresolvable known folders).
std::optional<std::filesystem::path> app_data_dir();

// The per-user local folders of the project directories: the local data
// folder (local application data, organisation, application, "data"; the
// theme store's default lies in it) and the local cache folder (the local
// cache, organisation, application, "cache"). In a valid smoke run both lie
// inside its data folder; none when there is none (an invalid smoke
// configuration, or unresolvable known folders).
std::optional<std::filesystem::path> local_data_dir();
std::optional<std::filesystem::path> local_cache_dir();

// This user's own folder in the temporary folder ("morva-app-manager", with
// the user's id where all users share the temporary folder); the staging
// root and the operation lock's fallback file lie in it. Only the path: it is made and
// checked by create_private_dirs (platform/fs.hpp).
std::filesystem::path user_temp_dir();

// The staging root (always some path); nothing is created.
std::filesystem::path staging_dir();

// Creates the staging root and returns it. Outside a valid smoke run it lies
// in user_temp_dir(), which is checked first: a link in its place or a
// folder another user made is refused with the reason, and nothing is
// created. Every folder made here is for this user alone.
Expected<std::filesystem::path, std::string> create_staging_root();

// The staging root when it is there, checked as create_staging_root checks
// it and with nothing created: none when it (or this user's folder above
// it) does not exist, a refusal with the reason when either is a link or
// another user's folder.
Expected<std::optional<std::filesystem::path>, std::string> existing_staging_root();

// The managed app's home: MORVA_HOME when absolute, else ~/.morva.
std::optional<std::filesystem::path> morva_home();

}  // namespace morva::paths
