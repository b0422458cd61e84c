/*
 * Turns the settings into theme folders on disk and lists, previews, deletes and imports themes
 * there. Two roots take part: an optional developer folder, searched first, and the store, which
 * is the configured folder or a default below the local data folder. The public command methods
 * load the settings and hand them to the const methods that do the work, while an import loads
 * them itself under the store lock. Loading and unpacking themes is left to the theme engine,
 * whose import errors are turned into the application's error type here.
 */
#include "src/app/theme/theme_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/core/log_targets.hpp"

namespace morva_theme_engine {

morva::json::Json to_json(const ThemeSummary& summary) {
  namespace json = morva::json;
  json::Json out = json::Json::object();
  out["id"] = summary.id;
  out["name"] = summary.name;
  out["description"] = summary.description;
  out["dir"] = json::path_value(summary.dir);
  out["hasNativeTheme"] = summary.has_native_theme;
  json::Json colors = json::Json::object();
  for (const auto& [key, value] : summary.colors) colors[key] = value;
  out["colors"] = std::move(colors);
  // A missing preview is written as null, so the key is present in every reply.
  out["preview"] = summary.preview ? json::path_value(*summary.preview) : json::Json(nullptr);
  out["meta"] = json::to_json(summary.meta);
  return out;
}

}  // namespace morva_theme_engine

namespace morva {

namespace fs = std::filesystem;
namespace engine = morva_theme_engine;

std::string_view to_string(ThemeOrigin origin) { return origin == ThemeOrigin::Dev ? "dev" : "store"; }

json::Json to_json(const ThemeEntry& entry) {
  json::Json out = engine::to_json(entry.summary);
  out["origin"] = std::string(to_string(entry.origin));
  return out;
}

json::Json to_json(const ThemeList& list) {
  json::Json out = json::Json::array();
  for (const ThemeEntry& entry : list.entries) out.push_back(to_json(entry));
  return out;
}

AppError theme_error_text(const engine::ThemeEngineError& error) { return AppError::engine(error.to_string()); }

// The folders are given as functions, so each is looked up when it is needed and not when the
// service is built.
ThemeFolders system_theme_folders() {
  return ThemeFolders{[] { return paths::local_data_dir(); }, [] { return paths::local_cache_dir(); },
                      [] { return paths::user_temp_dir(); }};
}

namespace {

// The store's refusals: its own words, with the name the caller gave put in.
AppError refused(std::string_view words) { return AppError::engine_error(std::string(words)); }
AppError refused(fmt::format_string<std::string_view> words, std::string_view name) {
  return with_outside_text(ErrorCode::EngineError, fmt::format(words, std::string_view(name)), {name});
}

// A setting's folder when its trimmed value is not blank.
std::optional<fs::path> setting_folder(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

// Windows reads a name that begins with a drive ("C:", "C:x") as a path
// of its own: joined to the store it replaces the store.
bool starts_with_drive(std::string_view name) {
  // Only a single ASCII letter before the colon counts: "C:x" matches, "1:x" and "ab:" do not.
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The summaries of one folder that are themes, not an import's leftovers.
std::vector<ThemeSummary> themes_in(const fs::path& folder) {
  std::vector<ThemeSummary> themes = engine::list_theme_dir(folder);
  // A leftover folder can hold a complete theme, so loading alone does not tell it apart; its name
  // does.
  std::erase_if(themes, [](const ThemeSummary& summary) {
    return engine::is_import_leftover_name(summary.dir.filename().string());
  });
  return themes;
}

// The MIME type the preview's extension gives; only images.
std::optional<std::string> preview_mime(const fs::path& path) {
  // Lower-casing lets "Cover.PNG" count as ".png". The file's contents are not looked at here.
  const std::string ext = text::ascii_lower(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  return std::nullopt;
}

}  // namespace

ThemeStoreService::ThemeStoreService(ThemeFolders folders, engine::ImportLimits limits, SkinMirrors mirrors,
                                     StoreMoveFiles move_files)
    : folders_(std::move(folders)), limits_(limits), mirrors_(std::move(mirrors)), move_files_(std::move(move_files)) {}

// The folder is only named, neither created nor checked for existence. A blank setting counts as
// unset and falls through to the default.
Expected<fs::path, AppError> ThemeStoreService::theme_store_dir(const AppSettings& settings) const {
  if (auto chosen = setting_folder(settings.morva_theme_store_dir)) return *chosen;
  const std::optional<fs::path> local = folders_.local_data_dir ? folders_.local_data_dir() : std::nullopt;
  if (!local) return std::unexpected(AppError::internal("无法定位主题存储目录"));
  return *local / "themes";
}

Expected<fs::path, AppError> ThemeStoreService::resolve_theme_dir(const AppSettings& settings,
                                                                  std::string_view theme_ref) const {
  // The order decides which theme wins: an id present in both folders resolves to the developer
  // copy. A store that cannot be located is simply left out, so developer themes still resolve
  // without it.
  std::vector<fs::path> candidates;
  if (auto dev = setting_folder(settings.morva_theme_dir)) candidates.push_back(*dev);
  if (auto store = theme_store_dir(settings)) candidates.push_back(*store);
  for (const fs::path& candidate : candidates)
    if (auto found = engine::resolve_theme_ref(candidate, theme_ref)) return *found;
  return std::unexpected(refused("未找到主题: {}", theme_ref));
}

// An id present in both folders is listed twice, told apart by origin, and a root that cannot be
// determined adds nothing.
ThemeList ThemeStoreService::list_themes(const AppSettings& settings) const {
  ThemeList list;
  if (auto dev = setting_folder(settings.morva_theme_dir))
    for (ThemeSummary& summary : themes_in(*dev)) list.entries.push_back({std::move(summary), ThemeOrigin::Dev});
  if (auto store = theme_store_dir(settings))
    for (ThemeSummary& summary : themes_in(*store)) list.entries.push_back({std::move(summary), ThemeOrigin::Store});
  return list;
}

std::optional<std::string> ThemeStoreService::theme_preview_data_url(const AppSettings& settings,
                                                                     std::string_view theme_ref) const {
  const auto dir = resolve_theme_dir(settings, theme_ref);
  if (!dir) return std::nullopt;
  const auto theme = engine::load_theme_dir(*dir);
  if (!theme || theme->meta.previews.empty()) return std::nullopt;
  // Only the first preview is considered; if its extension is not supported, the later ones are
  // not tried.
  const fs::path path = *dir / theme->meta.previews.front();
  const auto mime = preview_mime(path);
  if (!mime) return std::nullopt;
  // At most the loader's limit: a file that grew past it since has no preview.
  auto url = engine::file_data_url(path, *mime, engine::kMaxPreviewBytes);
  if (!url) return std::nullopt;
  return std::move(*url);
}

Expected<void, AppError> ThemeStoreService::delete_store_skin(const AppSettings& settings, std::string_view id) const {
  // The id must be one plain folder name. An empty id or "." would name the store itself, and
  // separators or ".." could lead out of it. The test for ".." looks anywhere in the text, so
  // "a..b" is refused too.
  if (id.empty() || id == "." || text::contains(id, "/") || text::contains(id, "\\") || text::contains(id, ".."))
    return std::unexpected(refused("非法皮肤 id: {}", id));
  const fs::path store = TRY(theme_store_dir(settings));
  const fs::path target = store / std::string(id);
  // A trailing separator of the setting names the same folder.
  fs::path folder = store;
  while (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  // The target must lie directly in the store. For the setting "D:\themes\" the trimmed folder is
  // "D:\themes", which equals the parent of "D:\themes\abc". The drive test is needed besides:
  // joining "C:x" to a store on C: drops the drive and gives the store's "x", which would pass the
  // parent comparison under another name.
  if (starts_with_drive(id) || !target.has_parent_path() || target.parent_path() != folder)
    return std::unexpected(refused("路径越界，拒绝删除"));
  // This comes before the directory test because is_directory follows links and would accept a
  // link to a folder.
  if (platform::is_link_or_reparse(target)) return std::unexpected(refused("{} 是符号链接，拒绝删除", id));
  std::error_code ec;
  // The error code is not read: a failed query gives false and ends in the same refusal as a
  // missing folder.
  if (!fs::is_directory(target, ec)) return std::unexpected(refused("商店中没有该皮肤: {}", id));
  // Requiring the manifest keeps an unrelated folder from being deleted when the setting points at
  // a folder with other contents.
  if (!fs::is_regular_file(target / "theme.json", ec))
    return std::unexpected(refused("{} 不是有效皮肤目录，拒绝删除", id));
  // Removal goes entry by entry, so a failure can leave the folder partly deleted.
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(AppError::internal(fmt::format("删除皮肤失败: {}", os_error_text(ec.value()))));
  LOG_INFO(kThemeLogTarget, "deleted store skin id={}", id);
  return {};
}

Expected<Expected<ThemeSummary, AppError>, AppError> ThemeStoreService::import_into_store(const fs::path& package) {
  // The lock is taken before the settings are read; a store path read first could be outdated
  // after waiting for another import.
  const std::lock_guard lock(store_lock_);
  const AppSettings settings = load_settings().settings;
  const fs::path store = TRY(theme_store_dir(settings));
  auto summary = engine::import_theme_zip(package, store, limits_);
  // The failure is wrapped as a value of the outer result, so the caller can tell a failed import
  // from a store that could not be located.
  if (!summary) return Expected<ThemeSummary, AppError>(std::unexpected(theme_error_text(summary.error())));
  return Expected<ThemeSummary, AppError>(std::move(*summary));
}

Expected<ThemeSummary, AppError> ThemeStoreService::import_theme_from_path(const fs::path& package) {
  // TRY passes on the outer error, and the next line the inner one; for this caller both end as
  // the same kind of failure.
  auto summary = TRY(import_into_store(package));
  if (!summary) return std::unexpected(std::move(summary.error()));
  // This view points into the summary, so the log line must come before the summary is moved out.
  const std::optional<std::string_view> version =
      summary->meta.version ? std::optional<std::string_view>(*summary->meta.version) : std::nullopt;
  LOG_INFO(kCommandsLogTarget, "imported morvaskin id={} version={} from={}", summary->id,
           text::debug_optional(version), text::path_text(package));
  return std::move(*summary);
}

ThemeList ThemeStoreService::list() { return list_themes(load_settings().settings); }

std::optional<std::string> ThemeStoreService::preview(std::string_view theme_ref) {
  return theme_preview_data_url(load_settings().settings, theme_ref);
}

Expected<void, AppError> ThemeStoreService::remove(std::string_view theme_ref) {
  // One load serves both the active-theme check and the deletion, so both judge the same settings.
  const AppSettings settings = load_settings().settings;
  if (settings.morva_theme && *settings.morva_theme == theme_ref)
    return std::unexpected(refused("请先关闭该主题再删除"));
  return delete_store_skin(settings, theme_ref);
}

Expected<fs::path, AppError> ThemeStoreService::store_dir() { return theme_store_dir(load_settings().settings); }

}  // namespace morva
