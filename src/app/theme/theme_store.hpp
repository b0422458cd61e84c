#pragma once
// The theme store: where it lies, the themes of the store and of the
// developer theme folder, a theme's preview, deleting a store theme and
// importing packages into the store; and the online skin catalog with its
// installs into the store and its cached previews. Every call reads the
// settings afresh.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/theme/catalog/index.hpp"
#include "engines/theme/catalog/source.hpp"
#include "engines/theme/error.hpp"
#include "engines/theme/package/import.hpp"
#include "engines/theme/package/loader.hpp"
#include "src/app/store/settings.hpp"
#include "src/core/errors.hpp"

namespace morva_theme_engine {

// The reply form of a summary: id, name, description, dir, hasNativeTheme,
// colors, preview, meta, absent values as null. A path that is no Unicode
// text fails the whole reply.
morva::json::Json to_json(const ThemeSummary& summary);

}  // namespace morva_theme_engine

namespace morva {

inline constexpr std::string_view kThemeLogTarget = "morva_app_manager_lib::app::morva_theme";

using morva_theme_engine::ThemeSummary;

enum class ThemeOrigin { Dev, Store };
std::string_view to_string(ThemeOrigin origin);  // "dev", "store"

// One element of the theme list.
struct ThemeEntry {
  ThemeSummary summary;
  ThemeOrigin origin = ThemeOrigin::Store;
};
// The summary's keys, then origin.
json::Json to_json(const ThemeEntry& entry);

// The whole list: written as a JSON array.
struct ThemeList {
  std::vector<ThemeEntry> entries;
};
json::Json to_json(const ThemeList& list);

// A theme engine error as the interface sees it: an engine error whose
// text is the error's display text ("theme package: …").
AppError theme_error_text(const morva_theme_engine::ThemeEngineError& error);

// Where the store's default lies: the local data folder of the project
// directories, "themes" below it; where catalog previews are kept: the
// local cache folder, "catalog-previews" below it (none: every preview is
// downloaded); and this user's own folder of the temporary folder, where
// downloaded packages pass on their way into the store.
struct ThemeFolders {
  std::function<std::optional<std::filesystem::path>()> local_data_dir;
  std::function<std::optional<std::filesystem::path>()> local_cache_dir = {};
  std::function<std::filesystem::path()> user_temp_dir = {};
};
// The application's own: paths::local_data_dir, paths::local_cache_dir and
// paths::user_temp_dir.
ThemeFolders system_theme_folders();

using morva_theme_engine::CatalogSkin;
using morva_theme_engine::SkinCatalog;
using morva_theme_engine::SkinMirrors;

// The two mirror bases of the skin catalog compiled into the program
// (MORVA_SKIN_MIRROR_PRIMARY, MORVA_SKIN_MIRROR_SECONDARY).
SkinMirrors compiled_skin_mirrors();

// What moving the store did: the store before (as theme_store_dir gave
// it), the chosen folder (as the picker gave it), the theme folders that
// now live there and those left behind because the chosen folder held that
// name already, each in the order handled.
struct StoreMoveResult {
  std::filesystem::path from;
  std::filesystem::path to;
  std::vector<std::string> moved;
  std::vector<std::string> skipped;
};
// {"from", "to", "moved", "skipped"}; a path that is no Unicode text fails
// the whole reply.
json::Json to_json(const StoreMoveResult& result);

inline constexpr std::string_view kStoreNestedMessage = "新目录不能嵌套在当前主题目录内";

// How a chosen folder lies to the store, by their components (a trailing
// separator or a "." changes nothing; links are not resolved and case
// counts): the same folder, one inside the other, or apart.
enum class StorePlacement { Same, Nested, Apart };
StorePlacement store_placement(const std::filesystem::path& store, const std::filesystem::path& chosen);

// The two file operations a move is made of; tests make them fail.
struct StoreMoveFiles {
  // Renames a folder (std::filesystem::rename's error).
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Copies one file, contents and attributes, replacing one of that name.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> copy_file;
};
StoreMoveFiles system_store_move_files();

// Copies a folder into `target` (made with its parents): folders that are
// not links by recursion, every other entry as a file. Stops at the first
// error, leaving what it copied.
std::error_code copy_store_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target,
                                         const StoreMoveFiles& files);

class ThemeStoreService {
 public:
  explicit ThemeStoreService(ThemeFolders folders = system_theme_folders(),
                             morva_theme_engine::ImportLimits limits = {},
                             SkinMirrors mirrors = compiled_skin_mirrors(),
                             StoreMoveFiles move_files = system_store_move_files());

  // morvaThemeStoreDir trimmed when it is not blank; else the local data
  // folder's "themes"; "无法定位主题存储目录" (internal) without one.
  Expected<std::filesystem::path, AppError> theme_store_dir(const AppSettings& settings) const;

  // The folder of a theme reference: the developer folder's (morvaThemeDir,
  // trimmed) first, then the store's; "未找到主题: {}" when neither has it.
  Expected<std::filesystem::path, AppError> resolve_theme_dir(const AppSettings& settings,
                                                              std::string_view theme_ref) const;

  // Developer themes, then store themes, each sorted by id. Folders an
  // import leaves behind while it runs (".import-…", ".replaced-…") are not
  // themes. Never fails.
  ThemeList list_themes(const AppSettings& settings) const;

  // The theme's first preview as a data URL; none when the reference
  // resolves nowhere, the theme does not load, it has no preview, or the
  // file is no longer an image of at most 2,097,152 bytes.
  std::optional<std::string> theme_preview_data_url(const AppSettings& settings, std::string_view theme_ref) const;

  // Removes the store's folder `id` after its guards (bad id, outside the
  // store by Windows rules, a link, no such folder, no theme.json).
  Expected<void, AppError> delete_store_skin(const AppSettings& settings, std::string_view id) const;

  // Imports the package file into the store that the settings name now,
  // one import at a time, and logs it.
  Expected<ThemeSummary, AppError> import_theme_from_path(const std::filesystem::path& package);

  // ---- the online catalog (catalog.cpp) ----

  // "index.json" from the first mirror that serves a readable one: its
  // entries (catalog_entries). Nothing is cached and no lock is taken; a
  // mirror's failure is logged and tried past; both failing is
  // "所有皮肤目录源均不可用: " with each mirror's error joined by "；".
  Expected<SkinCatalog, AppError> fetch_skin_catalog() const;

  // Reads the catalog afresh, downloads the first entry of `skin_id` from
  // the mirror that served the catalog and else from the other, keeps the
  // first body whose SHA-256 is the entry's, and imports it into the store
  // under the store lock, replacing a theme of the same id. The package
  // passes through a file made for it alone in a folder of its own below
  // this user's temporary folder; both are gone when the call returns.
  Expected<ThemeSummary, AppError> install_online_skin(std::string_view skin_id);

  // The cache file of a preview ("catalog-previews" below the local cache
  // folder, named by catalog_preview_file_name); none without a cache
  // folder. Nothing on disk is touched.
  std::optional<std::filesystem::path> catalog_preview_path(std::string_view preview, std::string_view version) const;

  // The preview image as "data:image/webp;base64,…": a cached copy that is
  // WebP, else the first WebP image a mirror serves, which is then cached
  // (best effort: a cache that cannot be written still answers). No lock.
  Expected<std::string, AppError> fetch_skin_preview(std::string_view preview, std::string_view version) const;

  // ---- the command bodies: each loads the settings ----

  ThemeList list();
  std::optional<std::string> preview(std::string_view theme_ref);
  // Refuses the active theme (morvaTheme, byte for byte) before the guards.
  Expected<void, AppError> remove(std::string_view theme_ref);
  // The store folder the settings name, for opening.
  Expected<std::filesystem::path, AppError> store_dir();

  // ---- relocation (store_move.cpp) ----

  // Under the store lock: every folder of `from` that loads as a theme
  // moves to `to` (made with its parents: "创建主题目录失败: {}"), renamed,
  // or copied and its source removed where renaming fails; one whose name
  // `to` holds already is skipped. A store that cannot be listed moves
  // nothing. A copy that fails is removed again, as nothing was there
  // before it ("迁移 {} 失败: {}"); a source that cannot be removed after
  // its copy stops the move ("清理旧目录失败: {}").
  Expected<StoreMoveResult, AppError> migrate_skin_store(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);
  // Records `to` as the store in the settings as they are now, one
  // load-change-save under the settings lock.
  Expected<void, AppError> save_store_dir(const std::filesystem::path& to);

 private:
  // Under the store lock: the store folder the settings name now (the outer
  // error), then the import of `package` into it (the inner one).
  Expected<Expected<ThemeSummary, AppError>, AppError> import_into_store(const std::filesystem::path& package);

  ThemeFolders folders_;
  morva_theme_engine::ImportLimits limits_;
  SkinMirrors mirrors_;
  StoreMoveFiles move_files_;
  // Imports and online installs (and later the relocation) change the store
  // one at a time.
  std::mutex store_lock_;
};

}  // namespace morva
