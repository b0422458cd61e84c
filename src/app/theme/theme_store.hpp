#pragma once
// The theme store: where it lies, the themes of the store and of the
// developer theme folder, a theme's preview, deleting a store theme and
// importing packages into the store. Every call reads the settings afresh.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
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
// directories, "themes" below it.
struct ThemeFolders {
  std::function<std::optional<std::filesystem::path>()> local_data_dir;
};
// The application's own: paths::local_data_dir.
ThemeFolders system_theme_folders();

class ThemeStoreService {
 public:
  explicit ThemeStoreService(ThemeFolders folders = system_theme_folders(),
                             morva_theme_engine::ImportLimits limits = {});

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

  // ---- the command bodies: each loads the settings ----

  ThemeList list();
  std::optional<std::string> preview(std::string_view theme_ref);
  // Refuses the active theme (morvaTheme, byte for byte) before the guards.
  Expected<void, AppError> remove(std::string_view theme_ref);
  // The store folder the settings name, for opening.
  Expected<std::filesystem::path, AppError> store_dir();

 private:
  ThemeFolders folders_;
  morva_theme_engine::ImportLimits limits_;
  // Imports (and later the online install and relocation) change the store
  // one at a time.
  std::mutex store_lock_;
};

}  // namespace morva
