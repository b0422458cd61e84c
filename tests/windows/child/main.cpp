// The child the Windows tests start. The first argument names what it does:
//   args             writes each further argument as "<length>:<text>\n"
//   exit N           exits with code N
//   cat              copies its standard input to its standard output
//   flood N          writes N bytes to stdout and as many to stderr, interleaved
//   fill E O         writes E bytes ('e') to stderr, then O bytes ('o') to stdout
//   env NAME         writes the value of NAME in its environment, or "<none>"
//   sleep MS         sleeps, then exits 0
//   grandchild FILE  starts "sleep 600000" as its own child, writes that
//                    child's process id to FILE and sleeps
//   orphan FILE      starts "sleep 600000" as its own child, which inherits
//                    its output, writes that child's process id to FILE and
//                    exits at once
//   detach FILE      starts "sleep 600000" as its own child, which does not
//                    share its output, writes that child's process id to
//                    FILE and exits at once
//   window           opens a top-level window, writes "ready\n" and exits
//                    with 0 once the window is asked to close
//   window-probe     opens a top-level window and exits with 0 (the first
//                    window of a Wine prefix starts its desktop process)
//   hold-lock FILE   takes the file lock, writes "locked\n" and sleeps
//   rewrite FILE N   replaces FILE atomically with "seq-N", "seq-N+1", ...,
//                    writing "N\n" before each write
//   user-env NAME    writes the user's persistent value of NAME, or "<none>"
// Started under the name powershell.exe it plays the interpreter: it
// writes its arguments as "args" does, and a script (the last argument)
// that starts with "fail:" writes the rest to stderr and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/user_env.hpp"

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void write_all(HANDLE out, const char* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(out, data, static_cast<DWORD>(size), &n, nullptr) || n == 0) ExitProcess(9);
    data += n;
    size -= n;
  }
}

void write_args(HANDLE out, int argc, wchar_t** argv, int first) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = utf8(argv[i]);
    const std::string line = std::to_string(arg.size()) + ":" + arg + "\n";
    write_all(out, line.data(), line.size());
  }
}

// A grandchild that sleeps; with `inherit` it shares this process's output.
DWORD start_sleeper(bool inherit) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" sleep 600000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without `inherit` it gets no output at all (a console child would
  // otherwise be handed this one's).
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (inherit) {
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  // Without `inherit` it gets no console either: one shared with this
  // process would keep this one's output open under Wine.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, inherit ? 0 : DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &info))
    ExitProcess(3);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

int run_window(HANDLE out, bool wait) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"MorvaTestChild";
  if (!RegisterClassW(&window_class)) return 6;
  // Hidden: a close request reaches hidden windows too.
  if (!CreateWindowExW(0, window_class.lpszClassName, L"Morva test child", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                       nullptr, window_class.hInstance, nullptr))
    return 7;
  if (!wait) return 0;
  write_all(out, "ready\n", 6);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

int main() {
  const int argc = __argc;
  wchar_t** argv = __wargv;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (_wcsicmp(std::filesystem::path(argv[0]).filename().c_str(), L"powershell.exe") == 0) {
    write_args(out, argc, argv, 1);
    const std::wstring script = argc > 1 ? argv[argc - 1] : L"";
    if (script.starts_with(L"fail:")) {
      const std::string text = utf8(script.c_str() + 5);
      write_all(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
      return 1;
    }
    return 0;
  }
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    write_args(out, argc, argv, 2);
    return 0;
  }
  if (mode == L"fill" && argc > 3) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    for (auto [handle, left, byte] : {std::tuple{err, _wtoi64(argv[2]), 'e'}, std::tuple{out, _wtoi64(argv[3]), 'o'}}) {
      const std::string block(65536, byte);
      while (left > 0) {
        const size_t n = static_cast<size_t>(left) < block.size() ? static_cast<size_t>(left) : block.size();
        write_all(handle, block.data(), n);
        left -= static_cast<long long>(n);
      }
    }
    return 0;
  }
  if (mode == L"env" && argc > 2) {
    static wchar_t value[32767];
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(argv[2], value, 32767);
    const std::string line = (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND ? utf8(value) : "<none>") + "\n";
    write_all(out, line.data(), line.size());
    return 0;
  }
  if ((mode == L"orphan" || mode == L"detach") && argc > 2) {
    const DWORD pid = start_sleeper(mode == L"orphan");
    std::ofstream(std::filesystem::path(argv[2])) << std::to_string(pid);
    return 0;
  }
  if (mode == L"window" || mode == L"window-probe") return run_window(out, mode == L"window");
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  if (mode == L"cat") {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) write_all(out, buffer, n);
    return 0;
  }
  if (mode == L"flood" && argc > 2) {
    size_t left = static_cast<size_t>(_wtoi64(argv[2]));
    const std::string block(65536, 'x');
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    while (left > 0) {
      const size_t n = left < block.size() ? left : block.size();
      write_all(out, block.data(), n);
      write_all(err, block.data(), n);
      left -= n;
    }
    return 0;
  }
  if (mode == L"sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"grandchild" && argc > 2) {
    const DWORD pid = start_sleeper(false);
    std::ofstream(std::filesystem::path(argv[2])) << std::to_string(pid);
    Sleep(600000);
    return 0;
  }
  if (mode == L"hold-lock" && argc > 2) {
    auto lock = morva::platform::FileLock::open(std::filesystem::path(argv[2]));
    const auto taken = lock ? lock->try_lock() : morva::Expected<bool, morva::IoError>(false);
    if (!taken || !*taken) return 4;
    write_all(out, "locked\n", 7);
    Sleep(600000);
    return 0;
  }
  if (mode == L"rewrite" && argc > 3) {
    for (long long seq = _wtoi64(argv[3]);; ++seq) {
      const std::string line = std::to_string(seq) + "\n";
      write_all(out, line.data(), line.size());
      if (!morva::platform::write_atomic(std::filesystem::path(argv[2]), "seq-" + std::to_string(seq))) return 5;
    }
  }
  if (mode == L"user-env" && argc > 2) {
    const auto value = morva::platform::persistent_user_environment_variable({}, utf8(argv[2]));
    const std::string line = value.value_or("<none>") + "\n";
    write_all(out, line.data(), line.size());
    return 0;
  }
  return 2;
}
