#pragma once
// The theme store's commands: the list, a theme's preview, deleting a store
// theme, opening the store folder, importing a package picked in a dialog or
// named by path, and the online catalog with its installs and previews. The
// bodies are ThemeStoreService's.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include "base/expected.hpp"

#include "base/json.hpp"
#include "src/app/theme/theme_apply.hpp"
#include "src/app/theme/theme_commands.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/theme/theme_store.hpp"
#include "src/app/theme/try_on.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/commands/state.hpp"
#include "src/core/errors.hpp"

namespace morva {

// morva_theme_list: developer themes, then store themes.
ThemeList morva_theme_list(ThemeStoreService& store);
// morva_theme_preview: the first preview as a data URL, or null.
std::optional<std::string> morva_theme_preview(ThemeStoreService& store, std::string theme_ref);
// morva_theme_delete: removes a store theme that is not the active one.
Expected<void, AppError> morva_theme_delete(ThemeStoreService& store, std::string theme_ref);
// morva_theme_open_store: the store folder, created when missing, opened.
Expected<void, AppError> morva_theme_open_store(AppHandle& app, ThemeStoreService& store);
// morva_theme_import: picks a package (null when the picker is closed
// without one) and imports it; both on the blocking pool.
Expected<std::optional<ThemeSummary>, AppError> morva_theme_import(AppHandle& app, ThemeStoreService& store);
// morva_theme_import_path: imports the package file at `path`.
Expected<ThemeSummary, AppError> morva_theme_import_path(ThemeStoreService& store, std::string path);

// morva_theme_pick_store_dir: picks a folder, starting at the store, and
// moves the store there: its themes, the setting, and the daemon pointed at
// the moved copy of the theme it shows. Null when the picker is closed
// without one or the store itself is chosen; refused for a folder inside
// the store or around it.
boost::asio::awaitable<Expected<std::optional<StoreMoveResult>, AppError>> morva_theme_pick_store_dir(
    AppHandle& app, ThemeService& themes);

// morva_theme_catalog: the online catalog's entries.
Expected<SkinCatalog, AppError> morva_theme_catalog(ThemeStoreService& store);
// morva_theme_install_online: installs the catalog's skin `skin_id` into
// the store.
Expected<ThemeSummary, AppError> morva_theme_install_online(ThemeStoreService& store, std::string skin_id);
// morva_theme_catalog_preview: a catalog entry's preview as a data URL.
Expected<std::string, AppError> morva_theme_catalog_preview(ThemeStoreService& store, std::string preview,
                                                            std::string version);

// morva_theme_status: the theme state (ThemeStatus).
boost::asio::awaitable<ThemeStatus> morva_theme_status_command(ThemeService& theme);
// morva_theme_apply: the theme applied (live, after a restart with the
// port, or natively) and recorded as the active one.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_apply_command(ManagerState& state,
                                                                                  ThemeService& theme,
                                                                                  std::string theme_ref);
// morva_theme_off: the theme taken off live, or with `full` also from
// config.toml and the settings.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_off_command(ManagerState& state,
                                                                                ThemeService& theme, bool full);
// morva_theme_try_on_restart: a try-on with the app restarted with its port.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on_restart_command(ManagerState& state,
                                                                                           ThemeService& theme,
                                                                                           std::string theme_ref);
// morva_theme_try_on: a theme shown live without recording it.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on_command(ThemeService& theme,
                                                                                   std::string theme_ref);
// morva_theme_keep: the given theme recorded as the active one, the stash
// dropped; null.
Expected<void, AppError> morva_theme_keep_command(ThemeService& theme, std::string theme_ref);
// morva_theme_cancel: the try-on ended, the stashed settings put back.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_cancel_command(ThemeService& theme);

}  // namespace morva
