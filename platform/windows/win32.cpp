/*
 * Converts between UTF-8 and UTF-16, turns system error codes into texts and error kinds, and
 * enters and leaves a COM apartment.
 */
#include "platform/windows/win32.hpp"

#include <objbase.h>

#include <fmt/format.h>

namespace morva::platform::win32 {

// Measures first, then converts. The explicit length means that no terminator is counted and a NUL
// inside the text is kept; empty text returns early because the system call rejects a length of 0.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied", so that error_text can go on with " (os
  // error 5)".
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return narrow(message);
}

std::string error_text(DWORD code) {
  const std::string message = system_message(code);
  return fmt::format("{} (os error {})", message.empty() ? fmt::format("error {}", code) : message, code);
}

// Call it directly after the failing function, before another call changes the code.
std::string last_error_text() { return error_text(GetLastError()); }

IoError io_error(DWORD code) {
  IoKind kind = IoKind::Other;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: kind = IoKind::NotFound; break;
    case ERROR_ACCESS_DENIED:
    // A file that another process holds open without sharing is reported as a refused access.
    case ERROR_SHARING_VIOLATION: kind = IoKind::PermissionDenied; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: kind = IoKind::AlreadyExists; break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: kind = IoKind::InvalidInput; break;
    default: break;
  }
  return IoError{kind, error_text(code)};
}

IoError last_io_error() { return io_error(GetLastError()); }

std::string hresult_text(HRESULT hr) { return fmt::format("HRESULT(0x{:08X})", static_cast<uint32_t>(hr)); }

ComApartment::ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}

ComApartment::~ComApartment() {
  // Each successful CoInitializeEx needs its own CoUninitialize, also when the thread was already
  // initialized (S_FALSE). After RPC_E_CHANGED_MODE ok() is true, yet nothing was entered, so
  // nothing is left here.
  if (SUCCEEDED(hr_)) CoUninitialize();
}

}  // namespace morva::platform::win32
