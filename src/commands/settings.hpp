#pragma once
// The configuration commands: read and change the settings, reset a state
// file, bring back its ".bak" copy, and report the configuration health.
//
// The three changing commands hold the operation guard (kind
// set-install-root) while they change files, and the settings mutation lock
// while they change settings.json.
#include <string>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/store/config_health.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/store/state_files.hpp"
#include "src/commands/state.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The settings as loaded; on Windows the source "official" reads as "auto"
// (the file is not changed). Never fails.
AppSettings get_settings(const ManagerState& state);

// Normalises and checks the given settings, saves them and only then, when
// the self-update switch changed, applies it to the user's environment.
// Returns the settings as saved.
// The argument "settings": an AppSettings object.
RequiredArg<AppSettings> settings_arg();

Expected<AppSettings, AppError> set_settings(ManagerState& state, AppSettings settings);

// `which` "settings" saves the defaults (then clears the updater switch);
// "provenance" saves an empty store. The replaced file stays as ".bak".
Expected<ConfigHealth, AppError> reset_config(ManagerState& state, std::string which);

// Puts the ".bak" copy of `which` in place of the file, after checking that
// the copy is readable; a damaged copy changes nothing.
Expected<ConfigHealth, AppError> restore_config_backup(ManagerState& state, std::string which);

// Loads both files afresh and replaces the shared record. Never fails.
ConfigHealth get_config_health(ManagerState& state);

}  // namespace morva
