// Moving the theme store to a folder of the user's choice: the themes it
// holds, renamed or copied there, and the setting that names the store.
#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/theme/theme_store.hpp"

namespace morva {

namespace fs = std::filesystem;

json::Json to_json(const StoreMoveResult& result) {
  json::Json out = json::Json::object();
  out["from"] = json::path_value(result.from);
  out["to"] = json::path_value(result.to);
  out["moved"] = json::texts(result.moved);
  // Skipped themes are those whose name was already taken in the new folder; they remain in the
  // old one.
  out["skipped"] = json::texts(result.skipped);
  return out;
}

namespace {

// The components that name the folder: "." and the empty one a trailing
// separator leaves are no part of it.
std::vector<fs::path> folder_components(const fs::path& path) {
  // "/data/themes/" gives "/", "data" and "themes". The comparison is of names alone: ".." is kept
  // as a part, and links are not resolved.
  std::vector<fs::path> parts;
  for (const fs::path& part : path)
    if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

std::string error_text(const std::error_code& error) { return os_error_text(error.value()); }

}  // namespace

StorePlacement store_placement(const fs::path& store, const fs::path& chosen) {
  const std::vector<fs::path> a = folder_components(store);
  const std::vector<fs::path> b = folder_components(chosen);
  const size_t common = std::min(a.size(), b.size());
  // Comparing whole components keeps "/data/themes" and "/data/themes2" apart, which a comparison
  // of text prefixes would not. "/data/themes" and "/data/themes/new" agree in all three shared
  // parts but differ in length, so they are nested, whichever of them is the store. An empty path
  // shares zero parts and so counts as nested with any other.
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin())) return StorePlacement::Apart;
  return a.size() == b.size() ? StorePlacement::Same : StorePlacement::Nested;
}

StoreMoveFiles system_store_move_files() {
  return StoreMoveFiles{[](const fs::path& from, const fs::path& to) {
                          std::error_code error;
                          // A rename cannot cross file systems; its error is what sends
                          // migrate_skin_store to the copy.
                          fs::rename(from, to, error);
                          return error;
                        },
                        [](const fs::path& from, const fs::path& to) {
                          std::error_code error;
                          fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
                          return error;
                        }};
}

// Stops at the first error and leaves what was copied so far; cleaning up is the caller's part.
std::error_code copy_store_dir_recursive(const fs::path& source, const fs::path& target, const StoreMoveFiles& files) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return error;
  fs::directory_iterator entries(source, error);
  if (error) return error;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const fs::path destination = target / entry.path().filename();
    // A link to a folder is not descended into, so a link that points back up the tree cannot make
    // this recurse without end.
    const bool folder = entry.is_directory(error) && !entry.is_symlink(error);
    if (error) return error;
    error = folder ? copy_store_dir_recursive(entry.path(), destination, files)
                   : files.copy_file(entry.path(), destination);
    if (error) return error;
  }
  // A failed increment turns the iterator into the end one, so its error leaves the loop and is
  // returned here.
  return error;
}

Expected<StoreMoveResult, AppError> ThemeStoreService::migrate_skin_store(const fs::path& from, const fs::path& to) {
  const std::lock_guard lock(store_lock_);
  std::error_code error;
  fs::create_directories(to, error);
  if (error) return std::unexpected(AppError::internal(fmt::format("创建主题目录失败: {}", error_text(error))));
  StoreMoveResult result{from, to, {}, {}};

  // The listing's order is the names'.
  std::vector<fs::path> folders;
  fs::directory_iterator entries(from, error);
  // An old store that cannot be listed, such as one never created, is no failure: the result has
  // empty lists, and the new folder exists.
  if (error) return result;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    std::error_code kind;
    if (fs::is_directory(entries->path(), kind)) folders.push_back(entries->path());
  }
  // The folders are gathered before the first move, because a directory iterator does not promise
  // what it shows once entries are renamed away under it.
  std::ranges::sort(folders);

  for (const fs::path& folder : folders) {
    // A folder that does not load as a theme stays where it is and appears in neither list.
    if (!morva_theme_engine::load_theme_dir(folder)) continue;
    const std::string name = text::lossy_utf8(folder.filename().string());
    const fs::path destination = to / name;
    std::error_code probe;
    // Nothing at the new place is overwritten. After a failure part way, a retry goes on with what
    // is left, since the moved themes are no longer in the old store.
    if (fs::exists(destination, probe)) {
      result.skipped.push_back(name);
      continue;
    }
    // The rename returns an error code, so this branch is its failure and falls back to copy and
    // delete.
    if (move_files_.rename(folder, destination)) {
      // Nothing was there, not even a link, so a failed copy leaves nothing
      // either: a partial copy would be taken for the theme by a retry.
      const bool empty_before = !fs::exists(fs::symlink_status(destination, probe));
      if (const std::error_code copy = copy_store_dir_recursive(folder, destination, move_files_)) {
        // A dangling link passes the exists check above but is seen by symlink_status; it was
        // there before, so it is not removed.
        if (empty_before) fs::remove_all(destination, probe);
        return std::unexpected(
            AppError::internal(fmt::format("迁移 {} 失败: {}", text::path_text(folder), error_text(copy))));
      }
      // The old folder goes only after the whole copy succeeded. If this fails, the theme is in
      // both places, and a retry lists it as skipped if the old one still loads.
      fs::remove_all(folder, error);
      if (error) return std::unexpected(AppError::internal(fmt::format("清理旧目录失败: {}", error_text(error))));
    }
    result.moved.push_back(name);
  }
  return result;
}

Expected<void, AppError> ThemeStoreService::save_store_dir(const fs::path& to) {
  // Held from the load to the save, so that another change made under this lock is not overwritten
  // with older settings.
  const auto mutation = lock_settings_mutation();
  AppSettings settings = load_settings().settings;
  settings.morva_theme_store_dir = text::path_text(to);
  return save_settings(settings);
}

boost::asio::awaitable<void> ThemeService::repoint_moved_store(fs::path from, fs::path to) {
  const auto held = co_await session_.lock();
  if (!held.session.theme_sender) co_return;
  const std::optional<fs::path> shown = held.session.theme_sender->current();
  if (!shown) co_return;
  const std::vector<fs::path> store = folder_components(from);
  const std::vector<fs::path> theme = folder_components(*shown);
  // Only a theme strictly inside the old store is repointed. The length test also keeps std::equal
  // from reading past the end of a shorter path.
  if (theme.size() <= store.size() || !std::equal(store.begin(), store.end(), theme.begin())) co_return;
  fs::path moved = to;
  // Moving "/data/themes" to "/mnt/skins" while "/data/themes/dark" is shown leaves "dark" to
  // append, which gives "/mnt/skins/dark".
  for (auto part = theme.begin() + static_cast<std::ptrdiff_t>(store.size()); part != theme.end(); ++part)
    moved /= *part;
  std::error_code error;
  // Has to run after the move: without a theme.json at the new place, the sender keeps the path it
  // has.
  if (fs::is_regular_file(moved / "theme.json", error)) (void)held.session.theme_sender->send(moved);
}

}  // namespace morva
