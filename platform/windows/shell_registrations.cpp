/*
 * Writes, reads and removes a program's uninstall entry in the current user's registry, and writes
 * and reads shortcut files. An entry is stored value by value, so the previous one is read first
 * and can be put back when a write fails; reading gives an entry only when all its values are
 * present. Shortcuts go through COM shell link objects, which need an apartment that outlives
 * them. Writing and removing report failures as text, while the readers answer with an empty
 * optional.
 */
#include "platform/shell_registrations.hpp"

#include "platform/windows/win32.hpp"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <charconv>
#include <cstdlib>

#include "platform/processes.hpp"

namespace morva::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kUninstallRoot = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Joins the key to the uninstall root after checking that it names exactly one subkey. An empty
// key would address the root itself, and removing it would empty the entries of every program. A
// slash could reach another level, and a NUL would cut the path short once it is passed on as
// c_str().
Expected<std::wstring, std::string> entry_key(std::string_view key) {
  const bool plain = !key.empty() && key != "." && key != ".." && key.find_first_of("/\\") == std::string_view::npos &&
                     key.find('\0') == std::string_view::npos;
  if (!plain) return std::unexpected(win32::error_text(ERROR_INVALID_NAME));
  return std::wstring(kUninstallRoot) + win32::widen(key);
}

// The registry counts a REG_SZ in bytes and includes the terminator: "1.0" is stored as (3 + 1) *
// 2 = 8 bytes, an empty text as 2.
LSTATUS set_text(HKEY key, const wchar_t* name, std::string_view value) {
  const std::wstring wide = win32::widen(value);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

LSTATUS set_number(HKEY key, const wchar_t* name, uint32_t value) {
  const DWORD dword = value;
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
}

// Stops at the first value that fails and leaves the earlier ones written; undoing them is the
// caller's part. The names must match those in read_uninstall_entry, which rejects an entry that
// lacks one of them.
Expected<void, std::string> write_values(HKEY key, const UninstallEntry& entry) {
  const std::pair<const wchar_t*, const std::string*> texts[] = {
      {L"DisplayName", &entry.display_name},
      {L"DisplayVersion", &entry.display_version},
      {L"Publisher", &entry.publisher},
      {L"InstallLocation", &entry.install_location},
      {L"DisplayIcon", &entry.display_icon},
      {L"UninstallString", &entry.uninstall_string},
      {L"QuietUninstallString", &entry.quiet_uninstall_string},
  };
  for (const auto& [name, value] : texts)
    if (const LSTATUS rc = set_text(key, name, *value); rc != ERROR_SUCCESS)
      return std::unexpected(win32::error_text(static_cast<DWORD>(rc)));
  const std::pair<const wchar_t*, uint32_t> numbers[] = {
      {L"NoModify", entry.no_modify}, {L"NoRepair", entry.no_repair}, {L"EstimatedSize", entry.estimated_size}};
  for (const auto& [name, value] : numbers)
    if (const LSTATUS rc = set_number(key, name, value); rc != ERROR_SUCCESS)
      return std::unexpected(win32::error_text(static_cast<DWORD>(rc)));
  return {};
}

// Asks for the size first, then reads. The size comes in bytes: "abc" needs at least 8, which
// gives a buffer of 5 or more characters, and wcsnlen trims it back to 3. A value that outgrows
// the buffer between the two calls reads as absent.
std::optional<std::string> read_text(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  return win32::narrow(buffer);
}

// A value stored under another type than REG_DWORD counts as absent.
std::optional<uint32_t> read_number(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// Owns one COM reference and releases it at the end of the scope. The pointer may still be null
// when a function returns early, hence the check in the destructor; operator-> has no check, so
// the HRESULT that filled p must be tested first.
template <class Interface>
struct ComPtr {
  Interface* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  Interface* operator->() const { return p; }
};

}  // namespace

Expected<void, std::string> write_uninstall_entry(const ShellRegistrationRoot&, std::string_view key,
                                                  const UninstallEntry& entry) {
  const std::wstring path = TRY(entry_key(key));
  // Read before anything is written, since afterwards the registry would already show new values.
  // It is empty for a missing and for an incomplete entry.
  const auto previous = read_uninstall_entry({}, key);
  HKEY handle = nullptr;
  if (const LSTATUS rc =
          RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
      rc != ERROR_SUCCESS)
    return std::unexpected(win32::error_text(static_cast<DWORD>(rc)));
  auto written = write_values(handle, entry);
  // A write that fails half way puts the previous entry back (or removes the
  // new one), so that no entry is ever a mix of both.
  if (!written) {
    if (previous)
      (void)write_values(handle, *previous);
    else
      RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  }
  RegCloseKey(handle);
  return written;
}

// A key that does not exist is not an error: it gives false, and true means that an entry was
// removed.
Expected<bool, std::string> remove_uninstall_entry(const ShellRegistrationRoot&, std::string_view key) {
  const std::wstring path = TRY(entry_key(key));
  const LSTATUS rc = RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return std::unexpected(win32::error_text(static_cast<DWORD>(rc)));
  // The tree call empties the key; the key itself is deleted after it.
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
  return true;
}

// The && chain stops at the first value that is missing or has the wrong type, and the half-filled
// entry is then dropped. A text that is present but empty still counts as there.
std::optional<UninstallEntry> read_uninstall_entry(const ShellRegistrationRoot&, std::string_view key) {
  const auto path = entry_key(key);
  if (!path) return std::nullopt;
  UninstallEntry entry;
  const auto text = [&](const wchar_t* name, std::string& into) {
    auto value = read_text(*path, name);
    if (value) into = std::move(*value);
    return value.has_value();
  };
  const auto number = [&](const wchar_t* name, uint32_t& into) {
    const auto value = read_number(*path, name);
    if (value) into = *value;
    return value.has_value();
  };
  const bool complete = text(L"DisplayName", entry.display_name) && text(L"DisplayVersion", entry.display_version) &&
                        text(L"Publisher", entry.publisher) && text(L"InstallLocation", entry.install_location) &&
                        text(L"DisplayIcon", entry.display_icon) && text(L"UninstallString", entry.uninstall_string) &&
                        text(L"QuietUninstallString", entry.quiet_uninstall_string) &&
                        number(L"NoModify", entry.no_modify) && number(L"NoRepair", entry.no_repair) &&
                        number(L"EstimatedSize", entry.estimated_size);
  if (!complete) return std::nullopt;
  return entry;
}

std::optional<fs::path> start_menu_programs_dir(const ShellRegistrationRoot&) {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  // An empty APPDATA is treated like a missing one, because joining onto it would give a path
  // relative to the current directory.
  if (!appdata || !*appdata) return std::nullopt;
  return fs::path(appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}

Expected<void, std::string> write_shortcut(const fs::path& file, const ShellShortcut& shortcut) {
  // Declared before the COM pointers, so that it is destroyed after them: the interfaces must be
  // released before the apartment is left.
  win32::ComApartment com;
  if (!com.ok()) return std::unexpected(win32::hresult_text(com.result()));
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p));
  if (FAILED(hr)) return std::unexpected(win32::hresult_text(hr));
  link->SetPath(shortcut.target.c_str());
  link->SetWorkingDirectory(shortcut.working_directory.c_str());
  // "path,index": the index follows the last comma.
  std::string icon = shortcut.icon_location;
  int index = 0;
  // "C:\app\app.exe,2" becomes the path "C:\app\app.exe" and index 2. In "C:\a,b.ico" the text
  // after the comma is no number, so the whole text stays the path and the index stays 0.
  if (const size_t comma = icon.rfind(','); comma != std::string::npos) {
    const auto digits = std::string_view(icon).substr(comma + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), index).ec == std::errc()) icon.resize(comma);
  }
  link->SetIconLocation(win32::widen(icon).c_str(), index);
  ComPtr<IPersistFile> persist;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist.p));
  if (FAILED(hr)) return std::unexpected(win32::hresult_text(hr));
  // Saved beside the file, then renamed over it: a reader sees the old
  // shortcut or the new one.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // For "App.lnk" in process 42 this is "App.tmp-42.lnk". The same folder keeps the move a rename
  // within one volume, and the process id keeps two processes from writing the same temporary
  // file.
  const fs::path temp = file.parent_path() / (file.stem().wstring() + L".tmp-" + std::to_wstring(current_pid()) +
                                              file.extension().wstring());
  hr = persist->Save(temp.c_str(), TRUE);
  if (FAILED(hr)) return std::unexpected(win32::hresult_text(hr));
  if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before DeleteFileW, which may overwrite the thread's last error.
    const std::string error = win32::last_error_text();
    DeleteFileW(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::optional<ShellShortcut> read_shortcut(const fs::path& file) {
  // Answers for a missing file without entering COM at all.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  win32::ComApartment com;
  if (!com.ok()) return std::nullopt;
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link.p))))
    return std::nullopt;
  ComPtr<IPersistFile> persist;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist.p)))) return std::nullopt;
  if (FAILED(persist->Load(file.c_str(), STGM_READ))) return std::nullopt;
  wchar_t target[MAX_PATH] = {}, working[MAX_PATH] = {}, icon[MAX_PATH] = {};
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) return std::nullopt;
  link->GetWorkingDirectory(working, MAX_PATH);
  int index = 0;
  link->GetIconLocation(icon, MAX_PATH, &index);
  // Rebuilds the "path,index" form that write_shortcut takes apart. The index is added in every
  // case, so an icon written as "C:\app.ico" reads back as "C:\app.ico,0".
  return ShellShortcut{fs::path(target), fs::path(working), win32::narrow(icon) + "," + std::to_string(index)};
}

}  // namespace morva::platform
