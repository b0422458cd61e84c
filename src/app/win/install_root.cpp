/*
 * Decides whether a folder may receive the portable copy, and proposes and saves that folder.
 * Validation runs from cheap to costly: the text, the restricted places, the folder's contents, a
 * trial rename beside it and finally the free space, stopping at the first refusal. The picker's
 * choice passes through the same validation, after a step that may add a subfolder, and so does
 * the configured root unless the copy found on the machine already lies there. Renames, removals
 * and the space query go through InstallRootSystem, so they can be replaced. Saving does not
 * validate again and relies on the caller having done so.
 */
#include "src/app/win/install_root.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "base/winpath.hpp"
#include "engines/win/portable/portable.hpp"
#include "platform/disk.hpp"
#include "platform/fs.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/install_location.hpp"
#include "src/app/win/status.hpp"

namespace morva {

namespace fs = std::filesystem;
namespace engine = morva_win_engine;

namespace {

AppError refused(std::string_view message) { return AppError::internal(std::string(message)); }

AppError listing_failed(const std::error_code& error) {
  return AppError::internal(fmt::format("读取安装位置失败: {}", engine::fs_error_text(error)));
}

// What is at a path: nothing, a folder, or something else; following links
// as the system's own checks do.
enum class Entry { Missing, Folder, Other };

// Reports errors through the code instead of throwing. A status that could not be determined has
// the type none, for which exists is false, so it counts as Missing.
Entry entry_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return Entry::Missing;
  return fs::is_directory(status) ? Entry::Folder : Entry::Other;
}

// Steps 1 to 3 of every check: the trimmed text of an absolute path that is
// a folder or not there at all.
Expected<std::string, AppError> check_root_text(std::string_view text) {
  // The trimmed copy is what gets returned, so later checks and the saved setting do not see the
  // surrounding spaces.
  const std::string trimmed(text::trim(text));
  if (trimmed.empty()) return std::unexpected(refused(kInstallRootEmpty));
  if (!winpath::is_absolute_on_host(trimmed)) return std::unexpected(refused(kInstallRootNotAbsolute));
  if (entry_at(fs::path(trimmed)) == Entry::Other) return std::unexpected(refused(kInstallRootNotFolder));
  return trimmed;
}

// A root the restriction rules decide before any folder is named. The rules
// judge the folder a path names, never its spelling: "C:\x\.." is the drive
// root and "\\?\C:\x" is "C:\x".
bool is_drive_or_share_root(std::string_view path) {
  const std::string folder = winpath::normalized(path);
  // A path without a parent is itself a root. The second test adds rooted paths too short to lie
  // deeper than directly under one.
  return !winpath::parent(folder) || (winpath::has_root(folder) && winpath::component_count(folder) < 3);
}

bool is_within(std::string_view path, std::string_view folder) {
  const std::string candidate = winpath::folder_key(path);
  const std::string restricted = winpath::folder_key(folder);
  // The separator is part of the prefix, so "C:\Program Files Extra" does not count as lying
  // within "C:\Program Files".
  return candidate == restricted || candidate.starts_with(restricted + "\\");
}

// The folder the probe works in: the nearest existing one at or above the
// root's parent.
fs::path probe_folder(std::string_view root) {
  // Example: for "D:\Apps\Morva" with no "D:\Apps" yet, the search starts at "D:\Apps" and ends at
  // "D:\". A root without a parent is searched from itself.
  const std::optional<std::string> parent = winpath::parent(root);
  return platform::nearest_existing_folder(fs::path(parent && !parent->empty() ? *parent : std::string(root)));
}

// Makes a folder, writes a file into it and renames it beside itself, then
// removes both names whatever happened: the probe error and the cleanup
// error, when there were any.
struct ProbeResult {
  // Both can be set at once, because the cleanup also runs after a failed probe. Both empty means
  // the probe succeeded.
  std::optional<std::string> probe_error;
  std::optional<std::string> cleanup_error;
};

ProbeResult probe_parent(const fs::path& folder, const InstallRootSystem& system) {
  ProbeResult result;
  // A random name keeps the probe clear of existing entries and of other probes. Without one
  // nothing has been created yet, so returning here skips no cleanup.
  auto uuid = random_uuid();
  if (!uuid) {
    result.probe_error = fmt::format("new probe name: {}", uuid.error());
    return result;
  }
  const std::string stem = fmt::format("{}{}", kInstallProbePrefix, *uuid);
  const fs::path source = folder / (stem + "-source");
  const fs::path destination = folder / (stem + "-destination");

  std::error_code ec;
  // create_directory returns false without an error when the folder already exists. That is a
  // failure here, and it gets an error code of its own so that the message has a text.
  if (!fs::create_directory(source, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    result.probe_error = fmt::format("create probe dir: {}", engine::fs_error_text(ec));
  } else {
    // With a file inside, the rename is tried on a folder that has contents, as an installed copy
    // does.
    std::ofstream file(source / "probe", std::ios::binary | std::ios::trunc);
    file << "ok";
    // Closing flushes the data, so a write error may show only now, which is why the stream is
    // tested afterwards. It also releases the handle, which could block the folder's rename on
    // Windows.
    file.close();
    if (!file) {
      result.probe_error = fmt::format("write probe file: {}", morva::text::path_text(source / "probe"));
    } else if (auto renamed = system.rename("probe install parent directory rename", source, destination); !renamed) {
      result.probe_error = fmt::format("rename probe dir: {}", engine::fs_error_text(renamed.error()));
    }
  }

  const auto clean = [&](std::string_view label, const fs::path& path) {
    // Depending on where the probe stopped, either name may exist, so both are tried and an absent
    // one is skipped.
    if (!platform::exists(path, platform::Links::NoFollow)) return;
    // The first cleanup error is the one kept, yet the second name is still attempted after it.
    if (auto removed = system.remove_dir_all(label, path); !removed && !result.cleanup_error)
      result.cleanup_error =
          fmt::format("remove {}: {}", morva::text::path_text(path), engine::fs_error_text(removed.error()));
  };
  clean("clean install parent source probe", source);
  clean("clean install parent destination probe", destination);
  return result;
}

}  // namespace

InstallRootSystem InstallRootSystem::real() {
  InstallRootSystem system;
  system.rename = [](std::string_view operation, const fs::path& from, const fs::path& to) {
    return engine::rename_with_retry(operation, from, to);
  };
  system.remove_dir_all = [](std::string_view operation, const fs::path& path) {
    return engine::remove_dir_all_with_retry(operation, path);
  };
  system.free_space = [](const fs::path& folder) -> Expected<uint64_t, std::string> {
    auto free = disk_free_space(folder);
    if (!free) return std::unexpected(std::move(free.error().message));
    // An unknown amount of free space becomes 0, which is below the minimum, so validation refuses
    // the root.
    return free->value_or(0);
  };
  return system;
}

bool is_restricted_install_root(std::string_view path) {
  if (is_drive_or_share_root(path)) return true;
  // One match is enough, and unset variables are skipped. The comparison is by folder key and
  // needs neither folder to exist.
  for (const std::string_view name : kRestrictedRootVariables) {
    const char* value = std::getenv(std::string(name).c_str());
    // An empty variable names no folder (it would otherwise hold every path).
    if (value && *value && is_within(path, value)) return true;
  }
  return false;
}

Expected<bool, AppError> install_root_is_empty(const fs::path& path) {
  std::error_code ec;
  // Opening the iterator already reads the first entry, so comparing it with the end answers
  // without walking the folder. A folder that is not there is an error, so callers rule that out
  // first.
  fs::directory_iterator entries(path, ec);
  if (ec) return std::unexpected(listing_failed(ec));
  return entries == fs::directory_iterator();
}

bool is_morva_install_root(InstallProbe& probe, std::string_view path) {
  return probe.detect_windows_install(path).has_value();
}

Expected<std::string, AppError> validate_install_root(std::string_view text, InstallProbe& probe,
                                                      const InstallRootSystem& system) {
  const std::string root = TRY(check_root_text(text));
  if (is_restricted_install_root(root)) return std::unexpected(refused(kInstallRootRestricted));
  // The order matters: a missing root is not listed, and the search for a portable copy runs only
  // when the folder has contents.
  if (entry_at(fs::path(root)) == Entry::Folder && !TRY(install_root_is_empty(fs::path(root))) &&
      !is_morva_install_root(probe, root))
    return std::unexpected(refused(kInstallRootNotEmpty));

  // The root may not exist yet, so the rename trial and the space query both use this existing
  // folder.
  const fs::path folder = probe_folder(root);
  const ProbeResult probed = probe_parent(folder, system);
  // The double failure is tested first; otherwise the message would leave out that probe folders
  // may remain on disk.
  if (probed.probe_error && probed.cleanup_error)
    return std::unexpected(
        AppError::internal(fmt::format("安装位置父目录不可写或不支持目录替换: {}; 探测目录清理也失败: {}",
                                       *probed.probe_error, *probed.cleanup_error)));
  if (probed.probe_error)
    return std::unexpected(
        AppError::internal(fmt::format("安装位置父目录不可写或不支持目录替换: {}", *probed.probe_error)));
  if (probed.cleanup_error)
    return std::unexpected(AppError::internal(fmt::format("安装位置探测目录清理失败: {}", *probed.cleanup_error)));

  auto free = system.free_space(folder);
  if (!free) return std::unexpected(AppError::internal(std::move(free.error())));
  // Exactly 1073741824 bytes free is enough; one byte less is refused.
  if (*free < kInstallRootMinFreeBytes) return std::unexpected(refused(kInstallRootLowSpace));
  return root;
}

Expected<void, AppError> validate_configured_install_root(std::string_view root, InstallProbe& probe,
                                                          const InstallRootSystem& system) {
  // The same copy the install goes on to find: the recorded ones first.
  const auto current = detect_install_with_records(probe, root, load_provenance().store.managed);
  // All three conditions are needed. A copy from another source, or a portable one in a different
  // folder, sends the root through the full validation.
  if (current && current->source == engine::kSourcePortable &&
      winpath::folder_key(current->path) == winpath::folder_key(text::trim(root)))
    return {};
  // Only the verdict is passed on; the trimmed text is dropped and the caller keeps its own root.
  TRY(validate_install_root(root, probe, system));
  return {};
}

Expected<std::string, AppError> resolve_picked_install_dir(std::string_view picked, InstallProbe& probe,
                                                           const InstallRootSystem& system) {
  const std::string folder = TRY(check_root_text(picked));
  // Roots and restricted folders count as picked so that validation refuses them, instead of a
  // subfolder inside them being proposed. The Missing test must precede the listing, which would
  // fail on an absent folder.
  const bool as_picked = is_drive_or_share_root(folder) || is_restricted_install_root(folder) ||
                         entry_at(fs::path(folder)) == Entry::Missing || TRY(install_root_is_empty(fs::path(folder))) ||
                         is_morva_install_root(probe, folder);
  if (as_picked) return validate_install_root(folder, probe, system);
  // Example: "D:\Data\Apps" holding other files and no portable copy becomes "D:\Data\Apps\Morva".
  // That folder passes the full validation itself, so one already filled with something else is
  // refused.
  return validate_install_root(morva::text::path_text(fs::path(folder) / "Morva"), probe, system);
}

std::string picker_start_dir(std::string_view root) {
  const fs::path path{std::string(root)};
  if (entry_at(path) == Entry::Folder) return std::string(root);
  // Only one level up is tried. If that is no folder either, the settings' root is returned
  // without checking that it exists.
  const fs::path parent = path.parent_path();
  if (!parent.empty() && entry_at(parent) == Entry::Folder) return morva::text::path_text(parent);
  return current_settings().install_root;
}

Expected<AppSettings, AppError> save_install_root(std::string_view root) {
  // Held until the function returns, so that another change made under the same lock cannot fall
  // between the load and the save and be lost.
  const auto mutation = lock_settings_mutation();
  AppSettings settings = load_settings().settings;
  settings.install_root = std::string(root);
  // Runs after the root is set, so the new value is normalised too. Callers should use the
  // returned settings, as the root in them may differ from the text passed in.
  normalize_settings(settings);
  TRY(save_settings(settings));
  return settings;
}

}  // namespace morva
