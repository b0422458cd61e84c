#pragma once
// The managed app's updater switch in the user's environment.
#include <expected>
#include <optional>
#include <string_view>

#include "platform/user_env.hpp"
#include "src/errors.hpp"

namespace morva {

// "false" switches the managed app's own updater off; absent leaves it on.
inline constexpr std::string_view kMorvaSparkleEnv = "MORVA_SPARKLE_ENABLED";
// The persistent user environment where the system keeps none of its own
// (in the data folder).
inline constexpr std::string_view kUserEnvironmentFileName = "user-environment.json";

// The user environment store of this user; none without a data folder.
std::optional<platform::UserEnvironmentStore> user_environment_store();

// `disable` true sets MORVA_SPARKLE_ENABLED to "false", false removes it, in
// this process and in the user's environment. Fails with Internal
// "set MORVA_SPARKLE_ENABLED: {}"; then neither is changed.
std::expected<void, AppError> set_morva_sparkle_env(bool disable);

}  // namespace morva
