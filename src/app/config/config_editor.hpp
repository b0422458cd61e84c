#pragma once
// The configuration editor's service: the bodies of the morva_config_*
// commands over the managed app's home. Built once by the composition root;
// it holds no state of the files, which every call reads afresh.
#include <filesystem>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/config/config_files.hpp"
#include "src/app/config/config_forms.hpp"
#include "src/app/config/config_view.hpp"
#include "src/core/errors.hpp"

namespace morva {

class ConfigEditor {
 public:
  explicit ConfigEditor(ConfigHome home = system_config_home()) : home_(std::move(home)) {}

  Expected<std::filesystem::path, AppError> config_path() const { return config_toml_path(home_); }

  // morva_config_get.
  Expected<MorvaConfigView, AppError> view(bool morva_running) const;
  // morva_config_save_raw: the text as sent, byte for byte.
  Expected<MorvaConfigView, AppError> save_raw(std::string_view text, bool morva_running) const;
  // morva_config_restore_backup: config.toml.bak's text, checked first;
  // what it replaces becomes the backup.
  Expected<MorvaConfigView, AppError> restore_backup(bool morva_running) const;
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
};

}  // namespace morva
