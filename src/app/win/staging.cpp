#include "src/app/win/staging.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/std.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "engines/win/portable/portable.hpp"
#include "platform/fs.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/win/install_tx.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheFolder = "downloads";
constexpr std::chrono::seconds kStaleAge{1800};

// The staging root and its cache, each a folder of this user's alone.
Expected<fs::path, std::string> private_cache_dir() {
  const fs::path root = TRY(paths::create_staging_root());
  const fs::path cache = root / kCacheFolder;
  TRY(platform::create_private_dirs(cache));
  return cache;
}

// Old enough to go: not in the future and at least 1800 whole seconds old.
bool is_stale(const std::optional<Clock::Wall::time_point>& modified, Clock::Wall::time_point now) {
  if (!modified || *modified > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *modified) >= kStaleAge;
}

bool starts_with_any(const std::string& name, std::initializer_list<std::string_view> prefixes) {
  return text::is_valid_utf8(name) && std::any_of(prefixes.begin(), prefixes.end(),
                                                  [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// The working folders of the staging root: staged updates, the package
// inspections of the other host, the unpacked local packages.
bool is_working_folder_name(const std::string& name) {
  return starts_with_any(name, {"update-", "inspect-", "local-"});
}

// The folders that hold each portable install's unpacked package, beside
// the known roots: each once, and only real folders (one that is a link
// leads elsewhere).
std::vector<fs::path> portable_staging_folders(const std::vector<fs::path>& install_roots) {
  std::vector<fs::path> out;
  for (const fs::path& root : install_roots) {
    const fs::path install = morva_win_engine::portable_root(root);
    if (!install.has_parent_path()) continue;
    const fs::path folder = install.parent_path() / std::string(morva_win_engine::kStagingDirName);
    if (platform::is_plain_directory(folder) && std::find(out.begin(), out.end(), folder) == out.end())
      out.push_back(folder);
  }
  return out;
}

// Counts one removal of a sweep and logs it ("staging cleanup removed
// path=...", "download cache cleanup failed path=... error=...").
void count_removal(std::string_view sweep, const fs::path& path, const std::error_code& error,
                   StagingCleanupSummary& summary) {
  if (error) {
    ++summary.failed;
    LOG_DEBUG(kStagingLogTarget, "{} failed path={} error={}", sweep, path, error.message());
  } else {
    ++summary.removed;
    LOG_DEBUG(kStagingLogTarget, "{} removed path={}", sweep, path);
  }
}

// One working folder of a sweep: counted, then removed when it is stale and
// nothing unfinished names it. A link is aged and removed by itself; what it
// points to is not ours.
void sweep_working_folder(const fs::path& path, const std::vector<fs::path>& protected_paths,
                          Clock::Wall::time_point now, StagingCleanupSummary& summary) {
  std::error_code type_ec;
  if (!fs::is_directory(path, type_ec)) return;
  ++summary.scanned;
  if (is_protected_path(path, protected_paths)) {
    LOG_INFO(kStagingLogTarget, "staging cleanup skipped protected path={}", path);
    return;
  }
  const bool link = platform::is_link_or_reparse(path);
  if (!is_stale(platform::modified_time(path, link ? platform::Links::NoFollow : platform::Links::Follow), now)) return;
  std::error_code remove_ec;
  if (link)
    fs::remove(path, remove_ec);
  else
    fs::remove_all(path, remove_ec);
  count_removal("staging cleanup", path, remove_ec, summary);
}

}  // namespace

std::string cache_file_name(std::string_view key, std::string_view name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : key) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  std::string cleaned;
  text::sanitize_file_component(name, cleaned);
  const size_t first = cleaned.find_first_not_of('.');
  cleaned =
      first == std::string::npos ? std::string() : cleaned.substr(first, cleaned.find_last_not_of('.') - first + 1);
  if (cleaned.empty()) cleaned = "download.bin";
  return fmt::format("{:016x}-{}", hash, cleaned);
}

Expected<fs::path, AppError> downloads_dir(std::string_view key, std::string_view name) {
  auto cache = private_cache_dir();
  if (!cache) return std::unexpected(AppError::internal(fmt::format("创建下载缓存目录失败: {}", cache.error())));
  return *cache / cache_file_name(key, name);
}

Expected<void, std::string> discard_download_cache() {
  // The cache is removed through the root, so a root that is a link would
  // reach into its target.
  const std::optional<fs::path> root = TRY(paths::existing_staging_root());
  if (!root) return {};
  std::error_code ec;
  fs::remove_all(*root / kCacheFolder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return {};
}

Expected<fs::path, AppError> create_staging_dir(std::string_view prefix) {
  auto fail = [&](const fs::path& path, const std::string& error) {
    LOG_ERROR(kStagingLogTarget, "failed to create staging directory path={} prefix={} error={}", path, prefix, error);
    return std::unexpected(AppError::internal(fmt::format("创建暂存目录失败: {}", error)));
  };
  auto root = paths::create_staging_root();
  if (!root) return fail(paths::staging_dir(), root.error());
  auto id = random_uuid();
  if (!id) return fail(*root, id.error());
  const fs::path path = *root / fmt::format("{}-{}", prefix, *id);
  if (auto made = platform::create_private_dirs(path); !made) return fail(path, made.error());
  LOG_INFO(kStagingLogTarget, "created staging directory path={} prefix={}", path, prefix);
  return path;
}

StagingCleanupSummary cleanup_staging(OperationLock& lock, const std::vector<fs::path>& protected_paths,
                                      const std::vector<fs::path>& install_roots, const Clock& clock) {
  StagingCleanupSummary summary;
  if (lock.is_operation_busy()) {
    LOG_INFO(kStagingLogTarget, "staging cleanup skipped skipped_busy=true");
    summary.skipped_busy = true;
    return summary;
  }
  const Clock::Wall::time_point now = clock.system_now();
  const fs::path root = paths::staging_dir();

  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) LOG_DEBUG(kStagingLogTarget, "staging cleanup found no root path={}", root);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    if (is_working_folder_name(path.filename().string())) sweep_working_folder(path, protected_paths, now, summary);
  }

  // What portable installs that died (or failed before the swap) unpacked
  // beside their roots.
  for (const fs::path& folder : portable_staging_folders(install_roots)) {
    std::error_code portable_ec;
    fs::directory_iterator entry(folder, portable_ec);
    for (; !portable_ec && entry != fs::directory_iterator(); entry.increment(portable_ec)) {
      const fs::path path = entry->path();
      if (starts_with_any(path.filename().string(), {"portable-"}))
        sweep_working_folder(path, protected_paths, now, summary);
    }
  }

  std::error_code cache_ec;
  fs::directory_iterator cache(root / kCacheFolder, cache_ec);
  for (; !cache_ec && cache != fs::directory_iterator(); cache.increment(cache_ec)) {
    const fs::path path = cache->path();
    std::error_code type_ec;
    const fs::file_status own = fs::symlink_status(path, type_ec);
    const bool link = fs::is_symlink(own);
    if (!link && !fs::is_regular_file(own)) continue;
    if (!is_stale(platform::modified_time(path, platform::Links::NoFollow), now)) continue;
    if (is_protected_path(path, protected_paths)) continue;
    ++summary.scanned;
    std::error_code remove_ec;
    fs::remove(path, remove_ec);
    count_removal("download cache cleanup", path, remove_ec, summary);
  }
  LOG_INFO(kStagingLogTarget, "staging cleanup summary scanned={} removed={} failed={}", summary.scanned,
           summary.removed, summary.failed);
  return summary;
}

}  // namespace morva
