#include "platform/process_control.hpp"

#include <vector>

#include "platform/windows/win32.hpp"

namespace morva::platform {
namespace {

HANDLE native_handle(const ProcessHandle& handle) { return win32::int_to_handle(handle.native()); }

struct WindowSearch {
  DWORD pid = 0;
  std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid) search->windows.push_back(window);
  return TRUE;
}

}  // namespace

std::optional<std::filesystem::path> process_image(const ProcessHandle& handle) {
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  // The handle holds the process object itself, so the path cannot belong
  // to another process that took over the id; one that has exited no
  // longer has an image to report.
  if (!QueryFullProcessImageNameW(native_handle(handle), 0, buffer.data(), &size)) return std::nullopt;
  const auto alive = handle.wait(std::chrono::milliseconds(0));
  if (!alive || *alive != ProcessHandle::Wait::TimedOut) return std::nullopt;
  buffer.resize(size);
  return std::filesystem::path(buffer);
}

bool can_terminate(const ProcessHandle& handle) {
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), native_handle(handle), GetCurrentProcess(), &duplicate, PROCESS_TERMINATE,
                       FALSE, 0))
    return false;
  CloseHandle(duplicate);
  return true;
}

Expected<void, std::string> request_close(const ProcessHandle& handle) {
  WindowSearch search{static_cast<DWORD>(handle.pid()), {}};
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
  // Posted, never sent: a hung window must not hang the caller.
  for (HWND window : search.windows)
    if (!PostMessageW(window, WM_CLOSE, 0, 0)) return std::unexpected(win32::last_error_text());
  return {};
}

Expected<void, std::string> terminate_process(const ProcessHandle& handle, uint32_t exit_code) {
  if (!TerminateProcess(native_handle(handle), exit_code)) return std::unexpected(win32::last_error_text());
  return {};
}

}  // namespace morva::platform
