/*
 * Builds the store that says where the user environment is kept and how its file is written, then
 * uses it to set or remove one variable.
 */
#include "src/app/user_env.hpp"

#include <fmt/format.h>

#include "src/app/atomic_file.hpp"
#include "src/app/paths.hpp"

namespace morva {

std::optional<platform::UserEnvironmentStore> user_environment_store() {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::nullopt;
  platform::UserEnvironmentStore store;
  store.file = *data_dir / kUserEnvironmentFileName;
  store.write_file = [](const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, std::string> {
    if (auto written = write_atomic(path, bytes); !written) return std::unexpected(written.error().text);
    return {};
  };
  return store;
}

std::expected<void, AppError> set_morva_sparkle_env(bool disable) {
  // Puts the cause behind the variable's name, so a missing folder reads "set
  // MORVA_SPARKLE_ENABLED: no data directory".
  const auto fail = [](std::string_view cause) {
    return std::unexpected(AppError::internal(fmt::format("set {}: {}", kMorvaSparkleEnv, cause)));
  };
  const auto store = user_environment_store();
  if (!store) return fail("no data directory");
  // An absent value asks for removal: disable = true passes "false", disable = false passes
  // nullopt.
  const std::optional<std::string_view> value =
      disable ? std::optional<std::string_view>("false") : std::nullopt;
  if (auto set = platform::set_user_environment_variable(*store, kMorvaSparkleEnv, value); !set) return fail(set.error());
  return {};
}

}  // namespace morva
