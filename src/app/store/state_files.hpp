#pragma once
// The two state files of the configuration commands (settings.json and
// provenance.json): which one a command names, resetting one to its
// defaults, and bringing back its ".bak" copy.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/store/config_health.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kWhichSettings = "settings";
inline constexpr std::string_view kWhichProvenance = "provenance";

// Which state file a command is about.
enum class StateFile { Settings, Provenance };

// "settings" or "provenance"; none for any other text.
std::optional<StateFile> parse_state_file(std::string_view which);

// The file's load status in `health`.
LoadStatus state_file_status(const ConfigHealth& health, StateFile file);

// Saves the file's defaults: an empty provenance store, or the default
// settings (under the settings mutation lock), which leave the managed app's
// updater on whatever was saved.
Expected<void, AppError> reset_state_file(StateFile file);

// The refusal of a restore whose file, `which`, is still found damaged.
std::string restored_still_corrupt(std::string_view which);

// Puts the file's ".bak" copy in its place (for the settings under the
// settings mutation lock), refusing a copy the loader would not use before
// anything is moved. `which` is the file as the command named it, for the
// texts.
Expected<void, AppError> restore_state_file_backup(StateFile file, std::string_view which);

}  // namespace morva
