#include "src/commands/theme.hpp"

#include <filesystem>

#include "shell/dialogs.hpp"
#include "src/commands/dialogs.hpp"
#include "src/commands/folders.hpp"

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
  if (!app.dialogs) return std::unexpected(AppError::internal("no dialog is available"));
  shell::PathDialog dialog;
  dialog.kind = shell::PathDialog::Kind::File;
  dialog.title = "导入 Morva 主题包";
  dialog.filters = {{"Morva Skin", {"*.morvaskin", "*.zip"}}};
  // A choice that is no local path counts as none.
  const shell::PathAnswer chosen = wait_for_pick(*app.dialogs, std::move(dialog));
  if (!chosen || !*chosen) return std::optional<ThemeSummary>();
  return std::optional<ThemeSummary>(TRY(store.import_theme_from_path(std::filesystem::path(**chosen))));
}

Expected<ThemeSummary, AppError> morva_theme_import_path(ThemeStoreService& store, std::string path) {
  return store.import_theme_from_path(std::filesystem::path(path));
}

Expected<SkinCatalog, AppError> morva_theme_catalog(ThemeStoreService& store) { return store.fetch_skin_catalog(); }

Expected<ThemeSummary, AppError> morva_theme_install_online(ThemeStoreService& store, std::string skin_id) {
  return store.install_online_skin(skin_id);
}

Expected<std::string, AppError> morva_theme_catalog_preview(ThemeStoreService& store, std::string preview,
                                                            std::string version) {
  return store.fetch_skin_preview(preview, version);
}

boost::asio::awaitable<ThemeStatus> morva_theme_status_command(ThemeService& theme, InstallProbe& probe) {
  return morva_theme_status(theme, probe);
}

}  // namespace morva
