/*
 * Connects the theme commands to the two theme services. Store commands call ThemeStoreService
 * directly, while the orchestration commands go to ThemeService, some of them with the operation
 * lock taken from the application state. Importing and moving the store begin with a path dialog.
 * The move is the one longer sequence: pick a folder, migrate the skins, save the new directory,
 * then repoint the service.
 */
#include "src/commands/theme.hpp"

#include <filesystem>

#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/dialogs.hpp"
#include "src/commands/dialogs.hpp"
#include "src/commands/folders.hpp"
#include "src/core/log_targets.hpp"
#include "src/core/runtime.hpp"

namespace morva {

ThemeList morva_theme_list(ThemeStoreService& store) { return store.list(); }

std::optional<std::string> morva_theme_preview(ThemeStoreService& store, std::string theme_ref) {
  return store.preview(theme_ref);
}

Expected<void, AppError> morva_theme_delete(ThemeStoreService& store, std::string theme_ref) {
  return store.remove(theme_ref);
}

Expected<void, AppError> morva_theme_open_store(AppHandle& app, ThemeStoreService& store) {
  const std::filesystem::path dir = TRY(store.store_dir());
  return open_folder(app, dir, "open theme store", "打开主题目录失败");
}

Expected<std::optional<ThemeSummary>, AppError> morva_theme_import(AppHandle& app, ThemeStoreService& store) {
  // A missing dialog service is an error, to keep it apart from a user who chose nothing, which is
  // a success with an empty result.
  if (!app.dialogs) return std::unexpected(AppError::internal("no dialog is available"));
  shell::PathDialog dialog;
  dialog.kind = shell::PathDialog::Kind::File;
  dialog.title = "导入 Morva 主题包";
  // The filter only shapes the dialog. The chosen path goes to import_theme_from_path whatever its
  // extension, just as in morva_theme_import_path.
  dialog.filters = {{"Morva Skin", {"*.morvaskin", "*.zip"}}};
  // A choice that is no local path counts as none.
  const shell::PathAnswer chosen = wait_for_pick(*app.dialogs, std::move(dialog));
  // The answer has two optional layers, and an empty one at either level ends the command without
  // an import.
  if (!chosen || !*chosen) return std::optional<ThemeSummary>();
  return std::optional<ThemeSummary>(TRY(store.import_theme_from_path(std::filesystem::path(**chosen))));
}

Expected<ThemeSummary, AppError> morva_theme_import_path(ThemeStoreService& store, std::string path) {
  return store.import_theme_from_path(std::filesystem::path(path));
}

asio::awaitable<Expected<std::optional<StoreMoveResult>, AppError>> morva_theme_pick_store_dir(AppHandle& app,
                                                                                               ThemeService& themes) {
  ThemeStoreService& store = themes.store();
  auto current = store.store_dir();
  // Errors are passed on by hand with co_return throughout this function, since a coroutine may
  // not use a plain return.
  if (!current) co_return std::unexpected(std::move(current.error()));
  const std::filesystem::path from = std::move(*current);
  if (!app.dialogs) co_return std::unexpected(AppError::internal("no dialog is available"));
  // wait_for_pick blocks until the dialog is answered, so it runs on the blocking pool. The
  // reference captures hold because `from` lives in the coroutine frame, which is only suspended
  // meanwhile.
  auto pick = [&] {
    shell::PathDialog dialog;
    dialog.kind = shell::PathDialog::Kind::Folder;
    dialog.title = "选择主题存储目录";
    dialog.start_folder = text::path_text(from);
    return wait_for_pick(*app.dialogs, std::move(dialog));
  };
  auto chosen = co_await spawn_blocking(pick);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  // A choice that is no local path counts as none.
  if (!*chosen || !**chosen) co_return std::optional<StoreMoveResult>();
  const std::filesystem::path to(***chosen);
  // Picking the current directory ends like a cancelled dialog, with an empty result and no error.
  // Only Apart goes on to the migration.
  switch (store_placement(from, to)) {
    case StorePlacement::Same: co_return std::optional<StoreMoveResult>();
    case StorePlacement::Nested: co_return std::unexpected(AppError::engine(std::string(kStoreNestedMessage)));
    case StorePlacement::Apart: break;
  }
  // Migration comes before the save, so that a failure here returns while the saved store
  // directory is still the old one.
  auto migrate = [&] { return store.migrate_skin_store(from, to); };
  auto migrated = co_await spawn_blocking(migrate);
  if (!migrated) co_return std::unexpected(std::move(migrated.error()));
  if (!*migrated) co_return std::unexpected(std::move(migrated->error()));
  StoreMoveResult result = std::move(**migrated);
  // Reached only when the migration itself succeeded; both its layers were checked above. An error
  // here returns before the service is repointed.
  auto save = [&] { return store.save_store_dir(to); };
  auto saved = co_await spawn_blocking(save);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) co_return std::unexpected(std::move(saved->error()));
  // Last, because the running service should turn to the new directory only once that directory is
  // saved.
  co_await themes.repoint_moved_store(from, to);
  // The counts are read here because the next statement moves the result away.
  LOG_INFO(kCommandsLogTarget, "skin store migrated from={} to={} moved={} skipped={}", text::path_text(from),
           text::path_text(to), result.moved.size(), result.skipped.size());
  co_return std::optional<StoreMoveResult>(std::move(result));
}

Expected<SkinCatalog, AppError> morva_theme_catalog(ThemeStoreService& store) { return store.fetch_skin_catalog(); }

Expected<ThemeSummary, AppError> morva_theme_install_online(ThemeStoreService& store, std::string skin_id) {
  return store.install_online_skin(skin_id);
}

Expected<std::string, AppError> morva_theme_catalog_preview(ThemeStoreService& store, std::string preview,
                                                            std::string version) {
  return store.fetch_skin_preview(preview, version);
}

// A plain function that hands on the inner awaitable, without a coroutine frame of its own. The
// other orchestration wrappers that return an awaitable do the same.
boost::asio::awaitable<ThemeStatus> morva_theme_status_command(ThemeService& theme) {
  return morva_theme_status(theme);
}

// Apply, off and try_on_restart take ManagerState only to pass on its operation_lock, the same
// lock the operation commands use.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_apply_command(ManagerState& state,
                                                                                  ThemeService& theme,
                                                                                  std::string theme_ref) {
  return morva_theme_apply(theme, state.operation_lock, std::move(theme_ref));
}

boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_off_command(ManagerState& state,
                                                                                ThemeService& theme, bool full) {
  return morva_theme_off(theme, state.operation_lock, full);
}

boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on_restart_command(ManagerState& state,
                                                                                           ThemeService& theme,
                                                                                           std::string theme_ref) {
  return morva_theme_try_on_restart(theme, state.operation_lock, std::move(theme_ref));
}

// Takes no operation lock, in contrast to the restart variant above; keep and cancel below do
// without it too.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on_command(ThemeService& theme,
                                                                                   std::string theme_ref) {
  return morva_theme_try_on(theme, std::move(theme_ref));
}

Expected<void, AppError> morva_theme_keep_command(ThemeService& theme, std::string theme_ref) {
  return morva_theme_keep(theme, theme_ref);
}

boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_cancel_command(ThemeService& theme) {
  return morva_theme_cancel(theme);
}

}  // namespace morva
