/*
 * Keeps the managed app's updater switch in step across the user's persistent environment, a
 * guarded value in this process, and the saved setting. Setting the switch writes the persistent
 * side first and updates the process value only on success. The policy call builds on that and
 * then edits the settings under their lock.
 */
#include "src/app/store/user_env.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/guarded.hpp"
#include "base/log.hpp"
#include "platform/atomic_file.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"

namespace morva {
namespace {

// This process's value of the switch; commands on any thread read and set it.
Guarded<std::optional<std::string>>& sparkle_value() {
  static Guarded<std::optional<std::string>> value;
  return value;
}

}  // namespace

std::optional<platform::UserEnvironmentStore> user_environment_store() {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::nullopt;
  platform::UserEnvironmentStore store;
  store.file = *data_dir / kUserEnvironmentFileName;
  store.write_file = [](const std::filesystem::path& path, std::string_view bytes) -> Expected<void, std::string> {
    if (auto written = platform::write_atomic(path, bytes); !written) return std::unexpected(written.error().text);
    return {};
  };
  return store;
}

void load_morva_sparkle_env() {
  // getenv needs a terminated string, hence the temporary. The pointer it returns belongs to the
  // environment, so the text is copied at once.
  const char* inherited = std::getenv(std::string(kMorvaSparkleEnv).c_str());
  sparkle_value().replace(inherited ? std::optional<std::string>(inherited) : std::nullopt);
}

std::optional<std::string> morva_sparkle_env() { return sparkle_value().copy(); }

Expected<void, AppError> set_morva_sparkle_env(bool disable) {
  const auto fail = [](std::string_view cause) {
    return std::unexpected(AppError::internal(fmt::format("set {}: {}", kMorvaSparkleEnv, cause)));
  };
  const auto store = user_environment_store();
  if (!store) return fail("no data directory");
  const std::optional<std::string_view> value = disable ? std::optional<std::string_view>("false") : std::nullopt;
  if (auto set = platform::set_user_environment_variable(*store, kMorvaSparkleEnv, value); !set)
    return fail(set.error());
  sparkle_value().replace(value ? std::optional<std::string>(*value) : std::nullopt);
  return {};
}

Expected<void, AppError> apply_morva_self_update_policy(bool disabled) {
  TRY(set_morva_sparkle_env(disabled));
  // Taken before the load, so that the record changed and saved below is not one another writer
  // has already replaced.
  const auto mutation = lock_settings_mutation();
  AppSettings settings = load_settings().settings;
  // Equal values skip only the file: the environment was already set above, so repeating a call
  // can still repair a switch that had drifted from the setting.
  if (settings.disable_morva_self_updates == disabled) return {};
  settings.disable_morva_self_updates = disabled;
  normalize_settings(settings);
  TRY(save_settings(settings));
  LOG_INFO(kSelfUpdateLogTarget, "Morva self-update policy saved disable_morva_self_updates={}", disabled);
  return {};
}

}  // namespace morva
