/*
 * Finds the user's standard folders by asking the shell, and the temporary folder by asking the
 * system. A shell folder that cannot be found comes back as nullopt, while the temporary folder
 * always has an answer.
 */
#include "platform/known_folders.hpp"

#include "platform/windows/win32.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace morva::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path && *path) out = std::filesystem::path(path);
  // Freed on failure too, as the shell requires; a null pointer is accepted.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> roaming_app_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> local_app_data_dir() { return known_folder(FOLDERID_LocalAppData); }

// The same folder as the local application data.
std::optional<std::filesystem::path> local_cache_dir() { return known_folder(FOLDERID_LocalAppData); }

std::filesystem::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  // A result larger than the buffer is the size needed, not a length, and counts as no answer.
  // Below, the limit of three characters keeps the separator of a drive root such as "C:\".
  std::wstring text(buffer, n > 0 && n <= MAX_PATH + 1 ? n : 0);
  // The system ends the name with a separator; the folder is named without.
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  if (text.empty()) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(text);
}

// Only names the folder; nothing is created here.
std::filesystem::path user_temp_dir(std::string_view name) { return temp_dir() / std::string(name); }

}  // namespace morva::platform
