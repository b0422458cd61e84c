/*
 * Works out the sibling names an atomic write uses, and swaps a backup into a file's place by
 * renames. A write gets its names from atomic_write_names, which checks the target, makes its
 * folders and only then draws a number from a process-wide counter. restore_backup takes neither
 * that number nor the lock: its aside name rests on the process id alone.
 */
#include "platform/atomic_file.hpp"

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/atomic_write_names.hpp"
#include "platform/fs.hpp"
#include "platform/processes.hpp"

// The parts of the atomic replacement that the systems share: the names of
// the siblings, and putting a backup back in place.
namespace morva::platform {

std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  const std::string name = path.filename().string();
  // A path that ends in a separator has no file name and comes back unchanged.
  if (name.empty()) return path;
  // The extension is the text after the last dot; a leading dot does not count.
  const size_t dot = name.rfind('.');
  // ".env" has its only dot at index 0, so it counts as having no extension and becomes
  // ".env.bak".
  const bool has_dot = dot != std::string::npos && dot != 0 && name != "..";
  const std::string extension = has_dot ? name.substr(dot + 1) : std::string();
  std::string new_name;
  if (!extension.empty() && text::is_valid_utf8(extension)) {
    new_name = name + "." + std::string(suffix);
  } else if (has_dot) {
    // Reached with a trailing dot or an extension that is not valid UTF-8: whatever follows the
    // last dot is replaced, so "notes." gives "notes.bak" and not "notes..bak".
    new_name = name.substr(0, dot + 1) + std::string(suffix);
  } else {
    new_name = name + "." + std::string(suffix);
  }
  return path.parent_path() / new_name;
}

bool backup_file_exists(const std::optional<std::filesystem::path>& path) {
  return path && exists(sibling_path_with_suffix(*path, "bak"), Links::Follow);
}

std::mutex& atomic_write_lock() {
  static std::mutex lock;
  return lock;
}

Expected<AtomicWriteNames, IoError> atomic_write_names(const std::filesystem::path& path) {
  // Read and incremented by every write that gets past folder creation.
  static std::atomic<uint64_t> counter{1};

  const std::string name = path.filename().string();
  if (path.empty() || name.empty() || name == "." || name == ".." || path == path.root_path())
    return std::unexpected(io_error(IoKind::InvalidInput, "atomic path has no parent"));
  AtomicWriteNames names;
  names.parent = path.parent_path();
  if (!names.parent.empty()) {
    if (auto made = create_dirs(names.parent); !made) return std::unexpected(made.error());
  }
  // In process 4242 the first write to settings.json uses settings.json.tmp-4242-1 and the next
  // write, to whichever file, ends in tmp-4242-2.
  names.tmp_suffix = fmt::format("tmp-{}-{}", current_pid(), counter.fetch_add(1));
  names.temp = sibling_path_with_suffix(path, names.tmp_suffix);
  names.backup = sibling_path_with_suffix(path, "bak");
  return names;
}

namespace {

// settings.json set aside by process 4242: settings.restore-current-4242.
std::filesystem::path aside_path(const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  aside.replace_extension(fmt::format("restore-current-{}", current_pid()));
  return aside;
}

RestoreError restore_error(RestoreStep step, const std::error_code& ec) {
  return RestoreError{step, io_error_from_errno(ec.value())};
}

}  // namespace

Expected<void, RestoreError> restore_backup(const std::filesystem::path& file, const std::filesystem::path& backup) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(restore_error(RestoreStep::CreateFolder, ec));

  const std::filesystem::path aside = aside_path(file);
  // With no current file there is nothing to set aside, and the backup is simply moved in.
  if (exists(file, Links::Follow)) {
    std::filesystem::rename(file, aside, ec);
    if (ec) return std::unexpected(restore_error(RestoreStep::SetAside, ec));
  }

  std::filesystem::rename(backup, file, ec);
  if (ec) {
    std::error_code ignored;
    // The way back uses its own error code, so that ec still holds the reason the backup could not
    // be moved in.
    if (exists(aside, Links::Follow)) std::filesystem::rename(aside, file, ignored);
    return std::unexpected(restore_error(RestoreStep::MoveIn, ec));
  }

  // The backup is in place by now, so failing to remove the aside copy does not fail the restore.
  if (exists(aside, Links::Follow)) {
    std::error_code ignored;
    std::filesystem::remove(aside, ignored);
  }
  return {};
}

}  // namespace morva::platform
