#include "platform/fs.hpp"

#include "platform/windows/win32.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/io_error.hpp"

namespace morva::platform {
namespace {

DWORD attributes(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()); }

// The user the calling process runs as, as a security identifier.
std::optional<std::vector<BYTE>> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  win32::Handle owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  std::vector<BYTE> sid(GetLengthSid(user->User.Sid));
  CopySid(static_cast<DWORD>(sid.size()), sid.data(), user->User.Sid);
  return sid;
}

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = win32::narrow(text);
  LocalFree(text);
  return out;
}

}  // namespace

Expected<bool, IoError> create_new_file(const std::filesystem::path& path, std::string_view content) {
  // Written under a name of this call's own, then moved into place whole: a
  // move that does not replace refuses an existing name (a link included)
  // and leaves no empty file behind a process ended midway.
  static std::atomic<std::uint64_t> counter{0};
  const std::filesystem::path temp =
      path.parent_path() / (L"." + path.filename().wstring() + L".new-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++counter));
  DeleteFileW(temp.c_str());
  DWORD err = ERROR_SUCCESS;
  {
    win32::Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return std::unexpected(win32::io_error(GetLastError()));
    while (!content.empty()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
      if (!WriteFile(file.get(), content.data(), chunk, &n, nullptr) || n == 0) {
        err = n == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
        break;
      }
      content.remove_prefix(n);
    }
  }
  if (err == ERROR_SUCCESS && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) err = GetLastError();
  if (err != ERROR_SUCCESS) DeleteFileW(temp.c_str());
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
  if (err != ERROR_SUCCESS) return std::unexpected(win32::io_error(err));
  return true;
}

bool is_link_or_reparse(const std::filesystem::path& path) {
  const DWORD attrs = attributes(path);
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // The reparse tag tells a link or junction (a name surrogate) from data
  // kept elsewhere by a file system filter; a point whose tag cannot be read
  // counts as a link.
  win32::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!file || !GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) || tag.ReparseTag == 0)
    return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

bool is_plain_directory(const std::filesystem::path& path) {
  const DWORD attrs = attributes(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && !is_link_or_reparse(path);
}

namespace {

// The entry opened for its metadata only: with NoFollow a link or junction
// itself, not what it leads to.
win32::Handle open_metadata(const std::filesystem::path& path, Links links) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::NoFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return win32::Handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, flags, nullptr));
}

}  // namespace

bool exists(const std::filesystem::path& path, Links links) { return static_cast<bool>(open_metadata(path, links)); }

std::optional<std::chrono::system_clock::time_point> modified_time(const std::filesystem::path& path, Links links) {
  win32::Handle file = open_metadata(path, links);
  FILETIME written{};
  if (!file || !GetFileTime(file.get(), nullptr, nullptr, &written)) return std::nullopt;
  // 100-nanosecond ticks since 1601; 1970 is 11644473600 seconds later.
  const int64_t ticks = (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  const auto since_1601 = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>(ticks);
  const auto since_epoch = since_1601 - std::chrono::seconds(11'644'473'600);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Expected<FileFacts, std::string> file_facts(const std::filesystem::path& path) {
  // The library's two questions, as the loader has always asked them here.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  FileFacts facts;
  facts.regular = std::filesystem::is_regular_file(status);
  if (facts.regular) {
    facts.size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  return facts;
}

Expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
  win32::Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::unexpected(win32::last_error_text());
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buffer.size()) return std::unexpected(win32::last_error_text());
  buffer.resize(n);
  // The system answers in the verbatim form; drive paths are given without.
  if (buffer.starts_with(L"\\\\?\\UNC\\"))
    buffer = L"\\\\" + buffer.substr(8);
  else if (buffer.starts_with(L"\\\\?\\") && buffer.size() >= 6 && buffer[5] == L':')
    buffer = buffer.substr(4);
  return std::filesystem::path(buffer);
}

Expected<void, std::string> create_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (current == current.root_path() || current == current.root_name()) continue;
    if (!CreateDirectoryW(current.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return std::unexpected(win32::last_error_text());
  }
  if (is_link_or_reparse(path)) return std::unexpected(fmt::format("refusing {}: it is a link", path.string()));
  if (!is_plain_directory(path)) return std::unexpected(win32::error_text(ERROR_DIRECTORY));
  // The folder of another user is left alone. Its access list is the
  // system's: folders under the user's profile are the user's own.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return {};
  Expected<void, std::string> result;
  auto user = current_user_sid();
  if (user && owner && !EqualSid(owner, user->data())) {
    result = std::unexpected(
        fmt::format("refusing {}: it belongs to another user (uid {})", path.string(), sid_text(owner)));
  }
  LocalFree(descriptor);
  return result;
}

}  // namespace morva::platform
