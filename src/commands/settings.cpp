/*
 * Reads, changes and repairs the manager's state files. The three changing commands take the
 * operation guard before they write and reload the shared health record afterwards, so that the
 * record describes the files as they now are. A change of settings is normalised and checked
 * first, and takes the settings mutation lock inside the guard.
 */
#include "src/commands/settings.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/state_files.hpp"
#include "src/app/store/user_env.hpp"
#include "src/core/url_guard.hpp"

namespace morva {
namespace {

constexpr std::string_view kBadWhich = "配置类型必须是 settings 或 provenance";

}  // namespace

AppSettings get_settings(const ManagerState& state) {
  AppSettings settings = load_settings().settings;
  // set_settings makes the same replacement before saving, so a Windows caller sees "auto" both
  // when it reads and after it saves.
  if (state.host_platform == HostPlatform::Windows && settings.source == UpdateSource::Official)
    settings.source = UpdateSource::Auto;
  return settings;
}

Expected<AppSettings, AppError> set_settings(ManagerState& state, AppSettings settings) {
  normalize_settings(settings);

  // The address checks come before the guard, so that a refused address is
  // reported even while another operation runs.
  if (state.host_platform == HostPlatform::Windows && settings.source == UpdateSource::Official) {
    settings.source = UpdateSource::Auto;
  } else if (settings.source == UpdateSource::Custom) {
    // The address is checked only when the source is custom; with another source, custom_url goes
    // on as normalize_settings left it. On success the validator's returned form is what gets
    // saved, not the caller's text.
    auto accepted = validate_custom_source_url(settings.custom_url);
    if (!accepted) {
      const std::string_view reason = message(accepted.error());
      LOG_WARN(kCommandsLogTarget, "url_guard rejected custom source reason={} host={}", reason,
               url_host_for_log(settings.custom_url));
      return std::unexpected(rejected_source(accepted.error()));
    }
    settings.custom_url = std::move(*accepted);
  }
  if (settings.proxy_mode == ProxyMode::Custom)
    settings.custom_proxy_url = TRY(check_settings_proxy_url(settings.custom_proxy_url, "settings"));

  OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::SetInstallRoot));
  {
    // The lock spans load, compare, save and environment change, so that no other holder can alter
    // the file in between. It is released at the end of this block, before the guard, which lasts
    // until the return.
    const auto mutation = lock_settings_mutation();
    // Must be read before the save, or the comparison below would see the new value twice. With
    // false stored and true given, the environment is set; with true and true, it is left alone.
    const AppSettings current = load_settings().settings;
    TRY(save_settings(settings));
    // Only a saved change reaches the environment: a failed save leaves the
    // managed app's updater as the saved settings describe it.
    if (settings.disable_morva_self_updates != current.disable_morva_self_updates)
      TRY(set_morva_sparkle_env(settings.disable_morva_self_updates));
  }
  reload_config_health(state.config_health);
  LOG_INFO(kCommandsLogTarget,
           "saved settings source={} windows_install_mode={} proxy_mode={} disable_morva_self_updates={}",
           to_string(settings.source), settings.windows_install_mode, to_string(settings.proxy_mode),
           settings.disable_morva_self_updates);
  return settings;
}

Expected<ConfigHealth, AppError> reset_config(ManagerState& state, std::string which) {
  OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::SetInstallRoot));
  // The guard comes first, so while another operation holds the lock, an unknown name is answered
  // with the guard's error and not with kBadWhich.
  const auto file = parse_state_file(which);
  if (!file) return std::unexpected(AppError::internal(std::string(kBadWhich)));

  TRY(reset_state_file(*file));
  LOG_INFO(kCommandsLogTarget, "reset config which={}", which);

  ConfigHealth health = reload_config_health(state.config_health);
  // Reading the file back proves the reset. Only Corrupt counts as failure, and by then the shared
  // record already holds the new health.
  if (state_file_status(health, *file) == LoadStatus::Corrupt)
    return std::unexpected(AppError::internal(fmt::format("已重置 {}，但重新读取仍判定为损坏", which)));
  return health;
}

Expected<ConfigHealth, AppError> restore_config_backup(ManagerState& state, std::string which) {
  OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::SetInstallRoot));
  const auto file = parse_state_file(which);
  if (!file) return std::unexpected(AppError::internal(std::string(kBadWhich)));

  TRY(restore_state_file_backup(*file, which));
  LOG_INFO(kCommandsLogTarget, "restored config backup which={}", which);

  ConfigHealth health = reload_config_health(state.config_health);
  if (state_file_status(health, *file) == LoadStatus::Corrupt)
    return std::unexpected(AppError::internal(restored_still_corrupt(which)));
  return health;
}

ConfigHealth get_config_health(ManagerState& state) { return reload_config_health(state.config_health); }

RequiredArg<AppSettings> settings_arg() {
  return object_arg<AppSettings>("settings", "AppSettings",
                                 [](const json::Json& value) { return app_settings_from_json(value); });
}

}  // namespace morva
