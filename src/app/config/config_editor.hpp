#pragma once
// The configuration editor's service: the bodies of the morva_config_*
// commands over the managed app's home. Built once by the composition root;
// it holds no state of the files, which every call reads afresh.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "src/app/config/config_auth.hpp"
#include "src/app/config/config_files.hpp"
#include "src/app/config/config_forms.hpp"
#include "src/app/config/config_models.hpp"
#include "src/app/config/config_relay.hpp"
#include "src/app/config/config_view.hpp"
#include "src/core/errors.hpp"

namespace morva {

class ConfigEditor {
 public:
  // `models_base`: where model lists are fetched when no base URL is given
  // (tests name their own server).
  explicit ConfigEditor(ConfigHome home = system_config_home(),
                        std::string models_base = compiled_models_default_base())
      : home_(std::move(home)), models_base_(std::move(models_base)) {}

  Expected<std::filesystem::path, AppError> config_path() const { return config_toml_path(home_); }

  // morva_config_get: the relay's skill files refreshed while its key is
  // saved, then the view.
  Expected<MorvaConfigView, AppError> view(bool morva_running) const;
  // morva_config_save_raw: the text as sent, byte for byte.
  Expected<MorvaConfigView, AppError> save_raw(std::string_view text, bool morva_running) const;
  // morva_config_restore_backup: config.toml.bak's text, checked first;
  // what it replaces becomes the backup.
  Expected<MorvaConfigView, AppError> restore_backup(bool morva_running) const;
  Expected<MorvaConfigView, AppError> set_api_key(std::string_view key, bool morva_running) const {
    return set_auth_api_key(home_, key, morva_running);
  }
  Expected<MorvaConfigView, AppError> delete_api_key(bool morva_running) const {
    return delete_auth_api_key(home_, morva_running);
  }
  Expected<MorvaConfigView, AppError> set_image_generation(std::string_view api_key, std::string_view model,
                                                           std::string_view base_url, bool morva_running) const {
    return save_image_generation_config(home_, api_key, model, base_url, morva_running);
  }
  Expected<MorvaConfigView, AppError> delete_image_generation(bool morva_running) const {
    return remove_imagegen_api_key(home_, morva_running);
  }
  // morva_config_fetch_models and morva_config_fetch_image_models; they
  // block on curl, and may run beside each other and beside any command.
  Expected<std::vector<std::string>, AppError> fetch_models(std::string_view base_url) const {
    return fetch_models_with_auth_key(home_, base_url, models_base_);
  }
  Expected<std::vector<std::string>, AppError> fetch_image_models() const {
    return fetch_imagegen_models(home_, models_base_);
  }
  Expected<MorvaConfigView, AppError> save_basic(const MorvaBasicConfigInput& input, bool morva_running) const {
    return save_basic_config(home_, input, morva_running);
  }
  Expected<MorvaConfigView, AppError> upsert_mcp(const MorvaMcpServerInput& input, bool morva_running) const {
    return upsert_mcp_server(home_, input, morva_running);
  }
  Expected<MorvaConfigView, AppError> delete_mcp(std::string_view name, bool morva_running) const {
    return delete_mcp_server(home_, name, morva_running);
  }

 private:
  ConfigHome home_;
  std::string models_base_;
};

}  // namespace morva
