// The application's commands: one row each, with its mode, its context values
// (from the body's parameters) and its arguments in extraction order. A
// command is listed once its body exists.
#include <boost/asio/awaitable.hpp>

#include "src/app/window/quit_flow.hpp"
#include "src/app/window/readiness.hpp"
#include "src/commands/ancillary.hpp"
#include "src/commands/autostart.hpp"
#include "src/commands/config.hpp"
#include "src/commands/diagnostics.hpp"
#include "src/commands/folders.hpp"
#include "src/commands/frontend_error_payload.hpp"
#include "src/commands/historical.hpp"
#include "src/commands/host.hpp"
#include "src/commands/links.hpp"
#include "src/commands/mac.hpp"
#include "src/commands/operations.hpp"
#include "src/commands/self_update.hpp"
#include "src/commands/settings.hpp"
#include "src/commands/theme.hpp"
#include "src/commands/win.hpp"
#include "src/commands/window.hpp"
#include "src/commands/wrappers.hpp"
#include "src/core/dispatcher.hpp"

namespace morva {
namespace {

// A row ties the name callers use to a body, then lists extractors for the parameters left over
// once the context values are taken out. The extractors follow the order of those parameters:
// set_settings gets its ManagerState from the context and its AppSettings from settings_arg().
// Renaming a row or a key still compiles but breaks the callers that send the old text.
std::vector<CommandRow> application_rows() {
  std::vector<CommandRow> rows;
  // The window and the desktop.
  rows.push_back(
      sync_command("frontend_ready", frontend_ready, string_arg("lang"), u64_arg("generation"), string_arg("token")));
  rows.push_back(sync_command("frontend_failed", frontend_failed, u64_arg("generation"), string_arg("token")));
  rows.push_back(sync_command("log_frontend_error", log_frontend_error, frontend_error_payload_arg()));
  rows.push_back(sync_command("confirm_quit", confirm_quit));
  // Only the mode is required. Width and height are optional independently of each other, so the
  // body must cope with receiving just one of them.
  rows.push_back(sync_command("set_window_mode", set_window_mode_command, window_mode_arg(),
                              optional_number_arg("width"), optional_number_arg("height")));
  rows.push_back(sync_command("get_autostart", get_autostart));
  rows.push_back(sync_command("set_autostart", set_autostart, bool_arg("enabled")));
  rows.push_back(sync_command("open_url", open_url, string_arg("url")));
  rows.push_back(sync_command("open_logs_dir", open_logs_dir));
  rows.push_back(sync_command("open_morva_home", open_morva_home));
  rows.push_back(sync_command("get_host_architecture", get_host_architecture));
  // Async, because the body awaits its own spawn_blocking call instead of blocking the thread that
  // runs it.
  rows.push_back(async_command("manager_check_update", manager_check_update_command));
  // Both arguments are strings, so exchanging them would compile and pass the running version as
  // the one to install. The order is that of expected_version and expected_current_version in the
  // body.
  rows.push_back(async_command("manager_install_update", manager_install_update_command, string_arg("expectedVersion"),
                               string_arg("expectedCurrentVersion")));
  // Configuration.
  rows.push_back(sync_command("get_settings", get_settings));
  // One extractor covers the whole object, so a new settings field is a matter for
  // app_settings_from_json and leaves this row alone.
  rows.push_back(sync_command("set_settings", set_settings, settings_arg()));
  // The name travels as plain text, and it is reset_config that refuses an unknown one through
  // parse_state_file, not the extraction of the argument. restore_config_backup works the same
  // way.
  rows.push_back(sync_command("reset_config", reset_config, string_arg("which")));
  rows.push_back(sync_command("restore_config_backup", restore_config_backup, string_arg("which")));
  rows.push_back(sync_command("get_config_health", get_config_health));
  // Operations.
  rows.push_back(sync_command("begin_operation", begin_operation_command, operation_kind_arg()));
  rows.push_back(sync_command("end_operation", end_operation_command, string_arg("token")));
  rows.push_back(sync_command("arm_destructive", arm_destructive_command, operation_kind_arg()));
  // Bound to the wrapper and not to the lock function of the same name as the row, because the
  // wrapper turns an empty result into JSON null. The paused snapshot and the completion row do
  // likewise.
  rows.push_back(sync_command("get_operation_snapshot", operation_snapshot_command));
  rows.push_back(sync_command("get_paused_operation_snapshot", paused_operation_snapshot_command));
  rows.push_back(sync_command("get_operation_completion", operation_completion_command, string_arg("token")));
  // Both confirm and token may be left out here, whereas win_perform_update and win_uninstall
  // require them. The body therefore has to decide what a missing one means.
  rows.push_back(sync_command("retry_ancillary", retry_ancillary, ancillary_request_arg(), optional_bool_arg("confirm"),
                              optional_string_arg("token")));
  rows.push_back(sync_command("get_diagnostics", get_diagnostics));
  // Windows install and update.
  rows.push_back(blocking_command("win_status", win_status));
  rows.push_back(blocking_command("win_plan_update", win_plan_update));
  rows.push_back(blocking_command("win_stage_update", win_stage_update));
  // Two adjacent booleans: exchanging them would compile and silently turn "enabled" into
  // "allowMetered", so keep the order in step with the body.
  rows.push_back(
      blocking_command("win_auto_stage_update", win_auto_stage_update, bool_arg("enabled"), bool_arg("allowMetered")));
  rows.push_back(sync_command("win_pause_download", win_pause_download, string_arg("operationId")));
  rows.push_back(sync_command("win_cancel_download", win_cancel_download, string_arg("operationId")));
  // Pause and cancel name their download by operationId, but discard takes no argument, so the
  // body has to find out by itself what to discard.
  rows.push_back(sync_command("win_discard_download", win_discard_download));
  // A call without installRoot is valid, while one without confirm or token is not. The last two
  // extractors carry their own keys, so the row does not show the full set of names a caller has
  // to send.
  rows.push_back(blocking_command("win_perform_update", win_perform_update, bool_arg("confirm"), string_arg("token"),
                                  optional_string_arg("installRoot"), win_perform_expectation_arg(),
                                  resume_kind_arg()));
  // The last flag is named in the opposite sense to keepMorvaHome of mac_uninstall. Look at both
  // bodies before sharing one value between the platforms.
  rows.push_back(blocking_command("win_uninstall", win_uninstall, bool_arg("confirm"), string_arg("token"),
                                  bool_arg("purgeUserData")));
  rows.push_back(blocking_command("win_launch_morva", win_launch_morva));
  rows.push_back(blocking_command("win_restart_morva", win_restart_morva));
  rows.push_back(blocking_command("win_adopt", win_adopt));
  rows.push_back(sync_command("win_adopt_path", win_adopt_path, string_arg("path")));
  rows.push_back(blocking_command("win_pick_existing_install", win_pick_existing_install));
  rows.push_back(blocking_command("win_pick_install_dir", win_pick_install_dir));
  rows.push_back(blocking_command("win_set_install_root", win_set_install_root, string_arg("path")));
  rows.push_back(blocking_command("win_reset_install_root", win_reset_install_root));
  rows.push_back(sync_command("win_default_install_root", win_default_install_root));
  // macOS install and update.
  rows.push_back(sync_command("mac_status", mac_status));
  // simulatedBuild is optional and also accepted by mac_stage_update. Nothing in these rows
  // carries it from one call to the next, so a caller that plans with a simulated build has to
  // send it again when staging.
  rows.push_back(async_command("mac_plan_update", mac_plan_update, optional_u64_arg("simulatedBuild")));
  rows.push_back(async_command("mac_stage_update", mac_stage_update, optional_u64_arg("simulatedBuild")));
  rows.push_back(async_command("mac_perform_update", mac_perform_update, bool_arg("confirm"), string_arg("token"),
                               mac_perform_resume_expectation_arg()));
  // Unlike mac_perform_update, this row takes no confirm or token; the caller states the build and
  // version it expects instead.
  rows.push_back(
      async_command("mac_install", mac_install, u64_arg("expectedTargetBuild"), string_arg("expectedTargetVersion")));
  rows.push_back(async_command("mac_uninstall", mac_uninstall, bool_arg("confirm"), string_arg("token"),
                               bool_arg("keepMorvaHome")));
  rows.push_back(async_command("mac_launch_morva", mac_launch_morva));
  rows.push_back(async_command("mac_restart_morva", mac_restart_morva));
  rows.push_back(async_command("mac_pick_existing_install", mac_pick_existing_install));
  rows.push_back(sync_command("mac_adopt", mac_adopt));
  rows.push_back(sync_command("mac_adopt_path", mac_adopt_path, string_arg("path")));
  // The expected current install arrives as two separate optional keys, a path and a build, so
  // either can be missing alone. The Windows counterpart uses the single
  // historical_expectation_arg() for its expectation. Release tag and asset name are neighbouring
  // strings, and an exchange of the two would go unnoticed by the compiler.
  rows.push_back(async_command("mac_install_historical_release", mac_install_historical_release, bool_arg("confirm"),
                               string_arg("token"), string_arg("releaseTag"), string_arg("assetName"),
                               optional_string_arg("localPath"), string_arg("architecture"), bool_arg("blockUpdates"),
                               optional_string_arg("expectedCurrentPath"), optional_u64_arg("expectedCurrentBuild")));
  rows.push_back(sync_command("mac_pause_download", mac_pause_download, string_arg("operationId")));
  rows.push_back(sync_command("mac_cancel_download", mac_cancel_download, string_arg("operationId")));
  rows.push_back(sync_command("mac_discard_download", mac_discard_download));
  // Historical releases and local packages.
  rows.push_back(
      blocking_command("historical_release_catalog", historical_release_catalog, string_arg("architecture")));
  // Shares its first seven keys, in the same order, with mac_install_historical_release, then goes
  // its own way with installRoot. A key renamed in one row has to be renamed in the other if
  // callers treat the platforms alike.
  rows.push_back(blocking_command(
      "win_install_historical_release", win_install_historical_release, bool_arg("confirm"), string_arg("token"),
      string_arg("releaseTag"), string_arg("assetName"), optional_string_arg("localPath"), string_arg("architecture"),
      bool_arg("blockUpdates"), optional_string_arg("installRoot"), historical_expectation_arg()));
  rows.push_back(
      blocking_command("historical_pick_local_package", historical_pick_local_package, string_arg("architecture")));
  // The theme store.
  rows.push_back(sync_command("morva_theme_list", morva_theme_list));
  rows.push_back(sync_command("morva_theme_preview", morva_theme_preview, string_arg("themeRef")));
  rows.push_back(sync_command("morva_theme_delete", morva_theme_delete, string_arg("themeRef")));
  rows.push_back(sync_command("morva_theme_open_store", morva_theme_open_store));
  // The body waits for the file dialog within its own call. As a sync row it would hold up its
  // caller for as long as the dialog stays open.
  rows.push_back(blocking_command("morva_theme_import", morva_theme_import));
  rows.push_back(blocking_command("morva_theme_import_path", morva_theme_import_path, string_arg("path")));
  // The body is a coroutine, yet the row is a blocking one, and so are the rows for apply, off,
  // try_on_restart and cancel. An awaitable return type alone does not tell which mode a row has.
  rows.push_back(blocking_command("morva_theme_pick_store_dir", morva_theme_pick_store_dir));
  // Theme orchestration.
  rows.push_back(async_command("morva_theme_status", morva_theme_status_command));
  rows.push_back(blocking_command("morva_theme_apply", morva_theme_apply_command, string_arg("themeRef")));
  rows.push_back(blocking_command("morva_theme_off", morva_theme_off_command, bool_arg("full")));
  // Differs from morva_theme_try_on_restart in mode and in context: that body also takes
  // ManagerState, to reach the operation lock. The argument themeRef is the same for both.
  rows.push_back(async_command("morva_theme_try_on", morva_theme_try_on_command, string_arg("themeRef")));
  rows.push_back(
      blocking_command("morva_theme_try_on_restart", morva_theme_try_on_restart_command, string_arg("themeRef")));
  // The body returns its result directly and not an awaitable, unlike the try-on and cancel bodies
  // around it.
  rows.push_back(sync_command("morva_theme_keep", morva_theme_keep_command, string_arg("themeRef")));
  rows.push_back(blocking_command("morva_theme_cancel", morva_theme_cancel_command));
  // The online skin catalog.
  rows.push_back(blocking_command("morva_theme_catalog", morva_theme_catalog));
  rows.push_back(blocking_command("morva_theme_install_online", morva_theme_install_online, string_arg("skinId")));
  // The order is preview, then version, as the body passes them on to fetch_skin_preview. Both are
  // strings, so a mix-up shows only at run time.
  rows.push_back(blocking_command("morva_theme_catalog_preview", morva_theme_catalog_preview, string_arg("preview"),
                                  string_arg("version")));
  // The managed app's configuration.
  rows.push_back(sync_command("morva_config_get", morva_config_get));
  rows.push_back(sync_command("morva_config_validate", morva_config_validate, string_arg("raw")));
  rows.push_back(sync_command("morva_config_save_raw", morva_config_save_raw, string_arg("raw")));
  rows.push_back(sync_command("morva_config_restore_backup", morva_config_restore_backup));
  rows.push_back(sync_command("morva_config_save_basic", morva_config_save_basic, basic_config_input_arg()));
  rows.push_back(sync_command("morva_config_upsert_mcp", morva_config_upsert_mcp, mcp_server_input_arg()));
  rows.push_back(sync_command("morva_config_delete_mcp", morva_config_delete_mcp, string_arg("name")));
  rows.push_back(sync_command("morva_config_set_api_key", morva_config_set_api_key, string_arg("apiKey")));
  rows.push_back(sync_command("morva_config_delete_api_key", morva_config_delete_api_key));
  rows.push_back(blocking_command("morva_config_fetch_models", morva_config_fetch_models, string_arg("baseUrl")));
  rows.push_back(blocking_command("morva_config_fetch_image_models", morva_config_fetch_image_models));
  // Three strings in a row: key, model, address. An exchange would compile and could put the key
  // where the model or address belongs.
  rows.push_back(sync_command("morva_config_set_image_generation_api_key", morva_config_set_image_generation_api_key,
                              string_arg("apiKey"), string_arg("model"), string_arg("baseUrl")));
  rows.push_back(
      sync_command("morva_config_delete_image_generation_api_key", morva_config_delete_image_generation_api_key));
  return rows;
}

}  // namespace

// The table is built on the first call, and the language makes that initialisation happen once
// even when threads race for it. Later calls return the same object, so references to it stay
// valid until static objects are destroyed at exit.
const CommandTable& command_table() {
  static const CommandTable table(application_rows());
  return table;
}

}  // namespace morva
