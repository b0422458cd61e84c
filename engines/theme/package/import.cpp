/*
 * Takes a theme package from a zip file to an installed folder in the store. import_theme_zip
 * makes the checks that need no writing, picks the staging folder and clears it up afterwards;
 * install_theme_package fills that folder, loads it as a theme and swaps it in by renames. The
 * unpacking keeps two running totals, one of declared and one of written bytes, and holds both to
 * the same budget. The installed version is not touched until the unpacked folder has loaded as a
 * valid theme.
 */
#include "engines/theme/package/import.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/common/zip_names.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/processes.hpp"

namespace morva_theme_engine {

namespace {

constexpr std::string_view kStagingPrefix = ".import-";
constexpr std::string_view kBackupPrefix = ".replaced-";
constexpr std::string_view kTooLarge = "主题包解压后超过大小上限";

ThemeEngineError refused(std::string text) { return ThemeEngineError::package(std::move(text)); }

std::string error_text(const std::error_code& ec) { return morva::os_error_text(ec.value()); }

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Stops at the largest value instead of wrapping, so huge declared sizes cannot bring a sum back
// under the budget.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

uint64_t own_pid() { return static_cast<uint64_t>(morva::platform::current_pid()); }

// Why one entry could not be written.
struct EntryFailure {
  enum class Kind { Read, Write, TooLarge };
  Kind kind;
  std::string text;
};

// The reader fails at the end of an entry whose content is longer than its
// directory record declares: that is an entry past its declared size.
bool read_past_declared(const ZipEntry& entry, uint64_t count, uint64_t allowed) {
  return entry.size_mismatch() && count >= allowed;
}

// Streams the entry into a new file at `target` (a file of that name is
// replaced; a link there is not followed), at most `allowed` bytes: one
// byte more fails as too large. A file not written whole is removed.
Expected<uint64_t, EntryFailure> write_entry(ZipEntry& entry, const fs::path& target, uint64_t allowed) {
  // The last path component is not followed when it is a link, so the open fails there instead of
  // writing to the link's target.
  morva::platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return std::unexpected(EntryFailure{EntryFailure::Kind::Write, morva::os_error_text(errno)});
  std::optional<std::string> write_error;
  const auto sink = [&](const char* bytes, size_t size) -> Expected<void, std::string> {
    size_t done = 0;
    // One write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (done < size) {
      const ssize_t n = ::write(fd.get(), bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = morva::os_error_text(errno);
        return std::unexpected(*write_error);
      }
      done += static_cast<size_t>(n);
    }
    return {};
  };
  uint64_t count = 0;
  // The limit is one byte above what is allowed, so that an overrun shows up as count > allowed:
  // with 10 allowed the limit is 11. At the largest value the extra one would wrap to 0, so it is
  // left out.
  const uint64_t limit = allowed == std::numeric_limits<uint64_t>::max() ? allowed : allowed + 1;
  const auto streamed = entry.stream(limit, count, sink);
  std::optional<EntryFailure> failure;
  // The sink's own error is tested first, so a failed disk write is not reported as a fault in the
  // archive. The size test comes before the general read error for the same reason: an overlong
  // entry should be named as too large.
  if (write_error)
    failure = EntryFailure{EntryFailure::Kind::Write, *write_error};
  else if (!streamed && read_past_declared(entry, count, allowed))
    failure = EntryFailure{EntryFailure::Kind::TooLarge, {}};
  else if (!streamed)
    failure = EntryFailure{EntryFailure::Kind::Read, streamed.error()};
  else if (count > allowed)
    failure = EntryFailure{EntryFailure::Kind::TooLarge, {}};
  // Closing can report a write error that the earlier calls did not, so its result counts too. A
  // failure found before it keeps its own text.
  if (!fd.reset() && !failure) failure = EntryFailure{EntryFailure::Kind::Write, morva::os_error_text(errno)};
  if (failure) {
    std::error_code ec;
    fs::remove(target, ec);
    return std::unexpected(std::move(*failure));
  }
  return count;
}

Expected<void, ThemeEngineError> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(refused(fmt::format("解压目录失败: {}", error_text(ec))));
  return {};
}

// Every entry below `staging`, in index order, within the budget.
Expected<void, ThemeEngineError> unpack_entries(const ZipArchive& archive, const fs::path& staging,
                                                const ImportLimits& limits) {
  uint64_t declared_total = 0;
  uint64_t unpacked_total = 0;
  const uint64_t count = archive.entry_count();
  for (uint64_t index = 0; index < count; ++index) {
    auto entry = archive.open_entry(index);
    if (!entry) return std::unexpected(refused(fmt::format("读取压缩包条目失败: {}", entry.error())));
    const std::string name = archive.name(index).value_or(std::string());
    // With Pop, a name such as "a/../theme.css" comes out as "theme.css".
    const auto relative = morva_engine::safe_entry_name(name, morva_engine::ParentStep::Pop);
    if (!relative) return std::unexpected(refused(fmt::format("主题包含非法路径条目: {}", name)));
    const fs::path target = staging / *relative;
    // A trailing separator of either kind marks a folder entry. It has no file to write and adds
    // nothing to either total.
    if (is_sep(name.back())) {
      TRY(create_folders(target));
      continue;
    }
    const auto declared = archive.declared_size(index);
    if (!declared)
      return std::unexpected(refused(fmt::format("读取压缩包条目失败: the size of entry {} cannot be read", name)));
    // Added up before the file is created. With a budget of 100, entries declaring 60 and 30 pass,
    // and a third declaring 20 brings the sum to 110 and is refused before any of it is written.
    declared_total = saturating_add(declared_total, *declared);
    if (declared_total > limits.unpacked_bytes) return std::unexpected(refused(std::string(kTooLarge)));
    if (target.has_parent_path()) TRY(create_folders(target.parent_path()));

    // The subtraction cannot go below zero, because no earlier entry was allowed more than what
    // was left of the budget.
    const uint64_t allowed = std::min(*declared, limits.unpacked_bytes - unpacked_total);
    const auto written = write_entry(*entry, target, allowed);
    if (!written) {
      const std::string shown = morva::text::path_text(relative->generic_string());
      switch (written.error().kind) {
        case EntryFailure::Kind::TooLarge: return std::unexpected(refused(std::string(kTooLarge)));
        case EntryFailure::Kind::Read:
          return std::unexpected(refused(fmt::format("解压 {} 失败: {}", shown, written.error().text)));
        case EntryFailure::Kind::Write:
          return std::unexpected(refused(fmt::format("写入 {} 失败: {}", shown, written.error().text)));
      }
    }
    unpacked_total += *written;
  }
  return {};
}

}  // namespace

std::string import_staging_name(uint64_t pid, uint64_t nanoseconds) {
  return fmt::format("{}{}-{}", kStagingPrefix, pid, nanoseconds);
}

std::string replaced_backup_name(std::string_view id, uint64_t pid) {
  return fmt::format("{}{}-{}", kBackupPrefix, id, pid);
}

bool is_import_leftover_name(std::string_view name) {
  return name.starts_with(kStagingPrefix) || name.starts_with(kBackupPrefix);
}

Expected<ThemeSummary, ThemeEngineError> install_theme_package(const ZipArchive& archive, const fs::path& staging,
                                                               const fs::path& store_dir, const ImportLimits& limits) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(refused(fmt::format("创建临时目录失败: {}", error_text(ec))));
  TRY(unpack_entries(archive, staging, limits));

  // Loading from the staging folder means that an invalid theme fails here, before the renames
  // below.
  const LoadedTheme staged = TRY(load_theme_dir(staging));
  // The loader has already held the id to lower-case letters, digits and hyphens, so it is always
  // a single folder name inside the store.
  const fs::path final_dir = store_dir / staged.config.id;
  const fs::path backup = store_dir / replaced_backup_name(staged.config.id, own_pid());

  // A backup of this name can only be one an earlier import left behind.
  if (fs::symlink_status(backup, ec).type() != fs::file_type::not_found) fs::remove_all(backup, ec);
  bool moved_aside = false;
  // The old version has to be moved out of the way first, because a rename does not replace a
  // folder that has content.
  if (fs::status(final_dir, ec).type() != fs::file_type::not_found && !ec) {
    fs::rename(final_dir, backup, ec);
    if (ec) return std::unexpected(refused(fmt::format("暂存旧版本失败: {}", error_text(ec))));
    moved_aside = true;
  }
  // A rename does not copy between file systems, so staging must be on the store's own;
  // import_theme_zip puts it inside the store.
  fs::rename(staging, final_dir, ec);
  if (ec) {
    // The reason is taken from the failed install, and the attempt to put the old version back
    // uses its own error code, so the caller sees the first failure.
    const std::string reason = error_text(ec);
    if (moved_aside) {
      std::error_code restore_ec;
      fs::rename(backup, final_dir, restore_ec);
    }
    return std::unexpected(refused(fmt::format("安装主题失败: {}", reason)));
  }
  // The new theme is already in place, so a failure to delete the old one does not fail the
  // import. is_import_leftover_name recognises what stays behind.
  if (moved_aside) fs::remove_all(backup, ec);
  // Loaded again from the final folder, so that the paths in the summary do not point into the
  // staging folder that is gone.
  return summarize_theme(TRY(load_theme_dir(final_dir)));
}

Expected<ThemeSummary, ThemeEngineError> import_theme_zip(const fs::path& package, const fs::path& store_dir,
                                                          const ImportLimits& limits) {
  std::error_code ec;
  const fs::file_status status = fs::status(package, ec);
  if (ec) return std::unexpected(refused(fmt::format("无法读取主题包: {}", error_text(ec))));
  if (fs::is_regular_file(status)) {
    const uintmax_t size = fs::file_size(package, ec);
    if (ec) return std::unexpected(refused(fmt::format("无法读取主题包: {}", error_text(ec))));
    if (size > limits.package_bytes) return std::unexpected(refused("主题包超过大小上限 (50MB)"));
  }
  auto archive = ZipArchive::open(package.string());
  if (!archive) {
    if (archive.error().failure == ZipArchive::OpenFailure::File)
      return std::unexpected(refused(fmt::format("无法打开主题包: {}", archive.error().text)));
    return std::unexpected(refused(fmt::format("主题包不是有效的 zip: {}", archive.error().text)));
  }
  if (archive->entry_count() > limits.entries) return std::unexpected(refused("主题包条目数超过上限"));
  // The manifest is opened as well as located, so one that cannot be read is refused before the
  // store folder is created.
  const auto manifest = archive->locate("theme.json");
  if (!manifest || !archive->open_entry(*manifest))
    return std::unexpected(refused("主题包缺少根级 theme.json（.morvaskin 的内容必须位于压缩包根目录）"));
  fs::create_directories(store_dir, ec);
  if (ec) return std::unexpected(refused(fmt::format("无法创建主题目录: {}", error_text(ec))));

  const fs::path staging = store_dir / import_staging_name(own_pid(), nanoseconds_since_epoch());
  auto installed = install_theme_package(*archive, staging, store_dir, limits);
  // After a successful install the folder has been renamed away and there is nothing to remove;
  // after a failure this deletes whatever was unpacked. Its error is ignored, so the outcome stays
  // that of the install.
  fs::remove_all(staging, ec);
  return installed;
}

}  // namespace morva_theme_engine
