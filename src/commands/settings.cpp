#include "src/commands/settings.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/io_error.hpp"
#include "base/log.hpp"
#include "platform/atomic_file.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "src/core/url_guard.hpp"

namespace morva {
namespace {

constexpr std::string_view kBadWhich = "配置类型必须是 settings 或 provenance";

// Which state file a command is about.
enum class StateFile { Settings, Provenance };

std::optional<StateFile> parse_which(std::string_view which) {
  if (which == kWhichSettings) return StateFile::Settings;
  if (which == kWhichProvenance) return StateFile::Provenance;
  return std::nullopt;
}

std::string_view file_name(StateFile file) {
  return file == StateFile::Settings ? std::string_view(kSettingsFileName) : std::string_view(kProvenanceFileName);
}

LoadStatus status_of(const ConfigHealth& health, StateFile file) {
  return file == StateFile::Settings ? health.settings_status : health.provenance_status;
}

// Whether the copy at `path` is one the loader would use.
bool readable_state_file(StateFile file, const std::filesystem::path& path) {
  return file == StateFile::Settings ? read_settings_file(path).has_value() : read_provenance_file(path).has_value();
}

// The file swap of a restore, with the command's texts for each failed step.
Expected<void, AppError> swap_in_backup(const std::filesystem::path& file, const std::filesystem::path& backup) {
  auto restored = platform::restore_backup(file, backup);
  if (restored) return {};
  const IoError& error = restored.error().error;
  switch (restored.error().step) {
    case platform::RestoreStep::CreateFolder:
      return std::unexpected(AppError::internal("create data dir: " + error.text));
    case platform::RestoreStep::SetAside: return std::unexpected(err_move_config_aside(error));
    case platform::RestoreStep::MoveIn: break;
  }
  return std::unexpected(AppError::internal("restore config backup: " + error.text));
}

}  // namespace

AppSettings get_settings(const ManagerState& state) {
  AppSettings settings = load_settings().settings;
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
    const auto mutation = lock_settings_mutation();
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
  const auto file = parse_which(which);
  if (!file) return std::unexpected(AppError::internal(std::string(kBadWhich)));

  if (*file == StateFile::Provenance) {
    TRY(save_provenance(ProvenanceStore{}));
  } else {
    const auto mutation = lock_settings_mutation();
    TRY(save_settings(AppSettings::make_default()));
    // The defaults leave the managed app's updater on, whatever was saved.
    TRY(set_morva_sparkle_env(false));
  }
  LOG_INFO(kCommandsLogTarget, "reset config which={}", which);

  ConfigHealth health = reload_config_health(state.config_health);
  if (status_of(health, *file) == LoadStatus::Corrupt)
    return std::unexpected(AppError::internal(fmt::format("已重置 {}，但重新读取仍判定为损坏", which)));
  return health;
}

Expected<ConfigHealth, AppError> restore_config_backup(ManagerState& state, std::string which) {
  OperationGuard guard = TRY(acquire_operation_guard(state.operation_lock, OperationKind::SetInstallRoot));
  const auto file = parse_which(which);
  if (!file) return std::unexpected(AppError::internal(std::string(kBadWhich)));

  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::unexpected(AppError::internal(fmt::format("无法定位 {} 数据目录", file_name(*file))));
  const std::filesystem::path path = *data_dir / file_name(*file);
  const std::filesystem::path backup = platform::sibling_path_with_suffix(path, "bak");
  if (!platform::backup_file_exists(path))
    return std::unexpected(AppError::internal(fmt::format("找不到 {} 的 .bak 备份", which)));

  const std::string still_corrupt = fmt::format("已从 .bak 还原 {}，但重新读取仍判定为损坏", which);
  std::optional<std::unique_lock<std::mutex>> mutation;
  if (*file == StateFile::Settings) mutation.emplace(lock_settings_mutation());
  // A damaged copy would replace a file that may still be good: refuse it
  // before anything is moved.
  if (!readable_state_file(*file, backup)) {
    LOG_WARN(kCommandsLogTarget, "config backup unreadable which={}; nothing restored", which);
    return std::unexpected(AppError::internal(still_corrupt));
  }
  TRY(swap_in_backup(path, backup));
  mutation.reset();
  LOG_INFO(kCommandsLogTarget, "restored config backup which={}", which);

  ConfigHealth health = reload_config_health(state.config_health);
  if (status_of(health, *file) == LoadStatus::Corrupt) return std::unexpected(AppError::internal(still_corrupt));
  return health;
}

ConfigHealth get_config_health(ManagerState& state) { return reload_config_health(state.config_health); }

RequiredArg<AppSettings> settings_arg() {
  return object_arg<AppSettings>("settings", "AppSettings",
                                 [](const json::Json& value) { return app_settings_from_json(value); });
}

}  // namespace morva
