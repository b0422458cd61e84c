/*
 * Reads variables from the environment of the running process, and reads, sets and removes the
 * user's persistent ones in the registry. The two are separate: setting a persistent variable does
 * not touch the block that process_environment_variable reads. A successful change is followed by
 * a broadcast to the other programs.
 */
#include "platform/user_env.hpp"

#include "platform/windows/win32.hpp"

namespace morva::platform {
namespace {

// Serves both as the registry subkey and as the text by which WM_SETTINGCHANGE says what changed.
constexpr const wchar_t* kEnvironmentKey = L"Environment";

// Tells running programs (the desktop above all) that the user's
// environment changed; a program that hangs is not waited for.
void broadcast_environment_change() {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kEnvironmentKey), SMTO_ABORTIFHUNG,
                      5000, &ignored);
}

}  // namespace

std::optional<std::string> process_environment_variable(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide = win32::widen(name);
  // Most values fit the first buffer. On success the call returns the length without the
  // terminator, otherwise the size needed with it: a value of 300 characters gives 301, and the
  // second round then returns 300, which is below 301. The loop also covers a value that grows
  // between two calls.
  std::wstring value(256, L'\0');
  while (true) {
    // An empty variable also returns 0, so the error code has to tell it from a missing one;
    // clearing it first keeps an older ERROR_ENVVAR_NOT_FOUND from being taken for this call's.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return win32::narrow(value);
    }
    value.resize(n);  // the size it needs, with its terminator
  }
}

// No value removes the variable, while an empty value stores an empty text. An equals sign is
// refused because it separates name and value in an environment block, a NUL because it would cut
// the text short.
Expected<void, std::string> set_user_environment_variable(const UserEnvironmentStore&, std::string_view name,
                                                          std::optional<std::string_view> value) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::unexpected("invalid environment variable name");
  if (value && value->find('\0') != std::string_view::npos)
    return std::unexpected("invalid environment variable value");

  HKEY key = nullptr;
  if (const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, nullptr, 0,
                                         KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
      rc != ERROR_SUCCESS)
    return std::unexpected(win32::error_text(static_cast<DWORD>(rc)));
  const std::wstring wide_name = win32::widen(name);
  LSTATUS rc;
  if (value) {
    const std::wstring wide = win32::widen(*value);
    // A value naming other variables is expanded when it is read.
    const DWORD type = wide.find(L'%') != std::wstring::npos ? REG_EXPAND_SZ : REG_SZ;
    rc = RegSetValueExW(key, wide_name.c_str(), 0, type, reinterpret_cast<const BYTE*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, wide_name.c_str());
    // Removing a variable that is not there already has the wanted result.
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::unexpected(win32::error_text(static_cast<DWORD>(rc)));
  broadcast_environment_change();
  return {};
}

std::optional<std::string> persistent_user_environment_variable(const UserEnvironmentStore&, std::string_view name) {
  const std::wstring wide_name = win32::widen(name);
  // RRF_NOEXPAND returns the text as stored, so "%USERPROFILE%\bin" keeps its variable and can be
  // written back unchanged.
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kEnvironmentKey, wide_name.c_str(), kFlags, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kEnvironmentKey, wide_name.c_str(), kFlags, nullptr, buffer.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  return win32::narrow(buffer);
}

}  // namespace morva::platform
