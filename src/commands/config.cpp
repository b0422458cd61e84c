/*
 * Connects the configuration commands to ConfigEditor, which does the reading and writing. A
 * command that changes the configuration passes config_busy_guard first, then probes whether the
 * managed app runs, and hands that answer to the editor as the last argument. The view, the check
 * of raw text and the model lists skip the guard, so they still answer while an install or update
 * is current.
 */
#include "src/commands/config.hpp"

#include "src/app/win/install_location.hpp"

namespace morva {

// The same argument name "input" serves two records; the record name and the parser passed here
// tell them apart.
RequiredArg<MorvaBasicConfigInput> basic_config_input_arg() {
  return object_arg<MorvaBasicConfigInput>("input", MorvaBasicConfigInput::record_name, basic_config_input_from_json);
}

RequiredArg<MorvaMcpServerInput> mcp_server_input_arg() {
  return object_arg<MorvaMcpServerInput>("input", MorvaMcpServerInput::record_name, mcp_server_input_from_json);
}

// Takes no ManagerState and so cannot consult the operation lock; the running state is probed anew
// for each view.
Expected<MorvaConfigView, AppError> morva_config_get(ConfigEditor& editor, InstallProbe& probe) {
  return editor.view(is_morva_running(probe));
}

// Needs neither editor nor probe: the result depends on the text passed in, not on what the editor
// holds.
ConfigValidation morva_config_validate(std::string raw) { return validate_config(raw); }

Expected<MorvaConfigView, AppError> morva_config_save_raw(ManagerState& state, ConfigEditor& editor,
                                                          InstallProbe& probe, std::string raw) {
  // TRY returns the guard's error from this function, so a refused save neither probes the app nor
  // reaches the editor. The guard has to stay the first statement here and in the other changing
  // commands.
  TRY(config_busy_guard(state.operation_lock));
  return editor.save_raw(raw, is_morva_running(probe));
}

Expected<MorvaConfigView, AppError> morva_config_restore_backup(ManagerState& state, ConfigEditor& editor,
                                                                InstallProbe& probe) {
  TRY(config_busy_guard(state.operation_lock));
  // The probe is an argument of the editor call, so it finishes before the editor starts.
  return editor.restore_backup(is_morva_running(probe));
}

Expected<MorvaConfigView, AppError> morva_config_set_api_key(ManagerState& state, ConfigEditor& editor,
                                                             InstallProbe& probe, std::string api_key) {
  TRY(config_busy_guard(state.operation_lock));
  return editor.set_api_key(api_key, is_morva_running(probe));
}

Expected<MorvaConfigView, AppError> morva_config_delete_api_key(ManagerState& state, ConfigEditor& editor,
                                                                InstallProbe& probe) {
  TRY(config_busy_guard(state.operation_lock));
  return editor.delete_api_key(is_morva_running(probe));
}

Expected<MorvaConfigView, AppError> morva_config_set_image_generation_api_key(ManagerState& state, ConfigEditor& editor,
                                                                              InstallProbe& probe, std::string api_key,
                                                                              std::string model, std::string base_url) {
  // The key, the model and the base URL are all plain strings, so the compiler cannot catch a
  // swapped pair; keep the editor's order.
  TRY(config_busy_guard(state.operation_lock));
  return editor.set_image_generation(api_key, model, base_url, is_morva_running(probe));
}

Expected<MorvaConfigView, AppError> morva_config_delete_image_generation_api_key(ManagerState& state,
                                                                                 ConfigEditor& editor,
                                                                                 InstallProbe& probe) {
  TRY(config_busy_guard(state.operation_lock));
  return editor.delete_image_generation(is_morva_running(probe));
}

// No running state is passed, because the result is a list of names and not a configuration view.
Expected<std::vector<std::string>, AppError> morva_config_fetch_models(ConfigEditor& editor, std::string base_url) {
  return editor.fetch_models(base_url);
}

Expected<std::vector<std::string>, AppError> morva_config_fetch_image_models(ConfigEditor& editor) {
  return editor.fetch_image_models();
}

Expected<MorvaConfigView, AppError> morva_config_save_basic(ManagerState& state, ConfigEditor& editor,
                                                            InstallProbe& probe, MorvaBasicConfigInput input) {
  TRY(config_busy_guard(state.operation_lock));
  return editor.save_basic(input, is_morva_running(probe));
}

Expected<MorvaConfigView, AppError> morva_config_upsert_mcp(ManagerState& state, ConfigEditor& editor,
                                                            InstallProbe& probe, MorvaMcpServerInput input) {
  TRY(config_busy_guard(state.operation_lock));
  return editor.upsert_mcp(input, is_morva_running(probe));
}

Expected<MorvaConfigView, AppError> morva_config_delete_mcp(ManagerState& state, ConfigEditor& editor,
                                                            InstallProbe& probe, std::string name) {
  TRY(config_busy_guard(state.operation_lock));
  return editor.delete_mcp(name, is_morva_running(probe));
}

}  // namespace morva
