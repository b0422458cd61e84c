#pragma once
// The managed app's updater switch in the user's environment.
//
// Two halves: the user's environment, which the managed app sees however it
// is started later (platform/user_env.hpp), and this process's own value of
// the switch. The process environment is read for it once, when the shared
// state is built at start, and never written: other threads read the
// environment meanwhile, and setenv/unsetenv are not safe against that. A
// portable launch passes the switch to the managed app itself.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/user_env.hpp"
#include "src/core/errors.hpp"

namespace morva {

// "false" switches the managed app's own updater off; absent leaves it on.
inline constexpr std::string_view kMorvaSparkleEnv = "MORVA_SPARKLE_ENABLED";
// The persistent user environment where the system keeps none of its own
// (in the data folder).
inline constexpr std::string_view kUserEnvironmentFileName = "user-environment.json";

// The user environment store of this user; none without a data folder.
std::optional<platform::UserEnvironmentStore> user_environment_store();

// Takes this process's value of the switch from the process environment.
// The shared state calls it once at start; nothing reads the process
// environment for the switch after that.
void load_morva_sparkle_env();

// This process's value of the switch: what set_morva_sparkle_env last set,
// else what the process environment held at start.
std::optional<std::string> morva_sparkle_env();

// `disable` true sets MORVA_SPARKLE_ENABLED to "false", false removes it, in
// the user's environment and then in this process's value. Fails with
// Internal "set MORVA_SPARKLE_ENABLED: {}"; then neither is changed.
Expected<void, AppError> set_morva_sparkle_env(bool disable);

inline constexpr std::string_view kSelfUpdateLogTarget = "morva_app_manager_lib::app::morva_self_update";

// The switch and the setting together: set_morva_sparkle_env, then
// `disableMorvaSelfUpdates` brought into line under the settings lock (the
// file is written only when the value changes). The first error is returned;
// a failed save leaves the environment switched. Callers must not hold the
// settings lock.
Expected<void, AppError> apply_morva_self_update_policy(bool disabled);

}  // namespace morva
