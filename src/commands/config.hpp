#pragma once
// The configuration editor's commands: the view, checking, saving and
// restoring the raw config.toml, the basic settings form and the MCP
// servers. The bodies are ConfigEditor's; each changing command first
// refuses while an install or update operation is current, then asks
// whether the managed app runs, before any file is read.
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "src/app/config/config_editor.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/commands/state.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The arguments "input" of the form and of the MCP upsert: the record's
// object or the array of its values.
RequiredArg<MorvaBasicConfigInput> basic_config_input_arg();
RequiredArg<MorvaMcpServerInput> mcp_server_input_arg();

Expected<MorvaConfigView, AppError> morva_config_get(ConfigEditor& editor, InstallProbe& probe);
ConfigValidation morva_config_validate(std::string raw);
Expected<MorvaConfigView, AppError> morva_config_save_raw(ManagerState& state, ConfigEditor& editor,
                                                          InstallProbe& probe, std::string raw);
Expected<MorvaConfigView, AppError> morva_config_restore_backup(ManagerState& state, ConfigEditor& editor,
                                                                InstallProbe& probe);
Expected<MorvaConfigView, AppError> morva_config_set_api_key(ManagerState& state, ConfigEditor& editor,
                                                             InstallProbe& probe, std::string api_key);
Expected<MorvaConfigView, AppError> morva_config_delete_api_key(ManagerState& state, ConfigEditor& editor,
                                                                InstallProbe& probe);
Expected<MorvaConfigView, AppError> morva_config_set_image_generation_api_key(ManagerState& state, ConfigEditor& editor,
                                                                              InstallProbe& probe, std::string api_key,
                                                                              std::string model, std::string base_url);
Expected<MorvaConfigView, AppError> morva_config_delete_image_generation_api_key(ManagerState& state,
                                                                                 ConfigEditor& editor,
                                                                                 InstallProbe& probe);
// Blocking: run on the blocking pool.
Expected<std::vector<std::string>, AppError> morva_config_fetch_models(ConfigEditor& editor, std::string base_url);
Expected<std::vector<std::string>, AppError> morva_config_fetch_image_models(ConfigEditor& editor);
Expected<MorvaConfigView, AppError> morva_config_save_basic(ManagerState& state, ConfigEditor& editor,
                                                            InstallProbe& probe, MorvaBasicConfigInput input);
Expected<MorvaConfigView, AppError> morva_config_upsert_mcp(ManagerState& state, ConfigEditor& editor,
                                                            InstallProbe& probe, MorvaMcpServerInput input);
Expected<MorvaConfigView, AppError> morva_config_delete_mcp(ManagerState& state, ConfigEditor& editor,
                                                            InstallProbe& probe, std::string name);

}  // namespace morva
