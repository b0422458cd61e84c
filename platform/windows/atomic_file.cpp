#include "platform/atomic_file.hpp"

#include <mutex>
#include <thread>
#include <vector>

#include "platform/atomic_write_names.hpp"
#include "platform/processes.hpp"
#include "platform/whole_file.hpp"
#include "platform/windows/win32.hpp"

namespace morva::platform {

Expected<void, IoError> create_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (current == current.root_path() || current == current.root_name()) continue;
    if (!CreateDirectoryW(current.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return std::unexpected(win32::last_io_error());
  }
  const DWORD attrs = GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(win32::last_io_error());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::io_error(ERROR_DIRECTORY));
  return {};
}

namespace {

AtomicWriteError failed_at(AtomicWriteStep step, IoError error) { return {std::move(error), step}; }

// Writes `bytes` to a new file at `path` and forces it to the device. A link
// planted under the temporary name is replaced, never followed.
Expected<void, AtomicWriteError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  DeleteFileW(path.c_str());
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return std::unexpected(failed_at(AtomicWriteStep::Create, win32::last_io_error()));
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &n, nullptr))
      return std::unexpected(failed_at(AtomicWriteStep::Write, win32::last_io_error()));
    if (n == 0)
      return std::unexpected(
          failed_at(AtomicWriteStep::Write, io_error(IoKind::WriteZero, "failed to write whole buffer")));
    bytes.remove_prefix(n);
  }
  if (!FlushFileBuffers(file.get())) return std::unexpected(failed_at(AtomicWriteStep::Flush, win32::last_io_error()));
  if (!CloseHandle(file.release())) return std::unexpected(failed_at(AtomicWriteStep::Flush, win32::last_io_error()));
  return {};
}

// Renames `from` onto `to` with the POSIX rule: the name changes over even
// while a reader has the old file open (shared for deleting), as it does on
// POSIX. Systems without that rule answer that the request is not known.
// The information class of the extended rename (its documented value; the
// headers declare it only for the newest targets).
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool posix_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  win32::Handle file(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  const std::wstring target = std::filesystem::absolute(to).wstring();
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  info->FileName[target.size()] = L'\0';
  return SetFileInformationByHandle(file.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
}

bool posix_rename_unknown(DWORD err) {
  return err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ||
         err == ERROR_CALL_NOT_IMPLEMENTED;
}

// Renames `from` onto `to`, replacing it in one step: the target always
// names a whole file. A scanner or indexer that has the target open for a
// moment without sharing it for deleting makes the rename fail with a
// sharing error; it is tried again for up to about a second.
bool replace_by_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (posix_rename(from, to)) return true;
    DWORD err = GetLastError();
    if (posix_rename_unknown(err)) {
      if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
      err = GetLastError();
    }
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) ||
        attempt == 20) {
      SetLastError(err);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Points `backup` at the target's current content without ever removing the
// target: a hard link under a temporary name renamed onto the backup, or a
// copy when the volume has no hard links.
Expected<void, IoError> refresh_backup(const std::filesystem::path& target, const std::filesystem::path& backup,
                                       const std::filesystem::path& staging) {
  DeleteFileW(staging.c_str());
  if (!CreateHardLinkW(staging.c_str(), target.c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::unexpected(win32::io_error(err));
    auto content = read_whole_file(target);
    if (!content) return std::unexpected(content.error());
    if (auto copied = write_new_file(staging, *content); !copied) {
      DeleteFileW(staging.c_str());
      return std::unexpected(IoError(copied.error()));
    }
  }
  if (!replace_by_rename(staging, backup)) {
    const IoError error = win32::last_io_error();
    DeleteFileW(staging.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

Expected<void, AtomicWriteError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                              AtomicWriteOptions options) {
  std::lock_guard lock(atomic_write_lock());
  auto names = atomic_write_names(path);
  if (!names) return std::unexpected(failed_at(AtomicWriteStep::Folder, names.error()));
  const auto& [parent, tmp_suffix, temp, backup] = *names;

  // Permission bits do not apply: a new file takes its folder's access list,
  // and a renamed one keeps its own.
  if (auto written = write_new_file(temp, bytes); !written) {
    DeleteFileW(temp.c_str());
    return written;
  }

  const bool target_exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (target_exists && options.backup == BackupStep::Refresh) {
    const auto backup_staging = sibling_path_with_suffix(backup, tmp_suffix);
    auto backed_up = refresh_backup(path, backup, backup_staging);
    if (!backed_up && backed_up.error().kind != IoKind::NotFound) {
      DeleteFileW(temp.c_str());
      return std::unexpected(failed_at(AtomicWriteStep::Backup, backed_up.error()));
    }
  }

  if (!replace_by_rename(temp, path)) {
    const IoError error = win32::last_io_error();
    DeleteFileW(temp.c_str());
    return std::unexpected(failed_at(AtomicWriteStep::Rename, error));
  }
  return {};
}

}  // namespace morva::platform
