// The child the Windows tests start. The first argument names what it does:
//   args             writes each further argument as "<length>:<text>\n"
//   exit N           exits with code N
//   flood N          writes N bytes to stdout and as many to stderr, interleaved
//   sleep MS         sleeps, then exits 0
//   grandchild FILE  starts "sleep 600000" as its own child, writes that
//                    child's process id to FILE and sleeps
//   hold-lock FILE   takes the file lock, writes "locked\n" and sleeps
//   rewrite FILE N   replaces FILE atomically with "seq-N", "seq-N+1", ...,
//                    writing "N\n" before each write
//   user-env NAME    writes the user's persistent value of NAME, or "<none>"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

int main() {
  const int argc = __argc;
  wchar_t** argv = __wargv;
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = utf8(argv[i]);
      const std::string line = std::to_string(arg.size()) + ":" + arg + "\n";
      write_all(out, line.data(), line.size());
    }
    return 0;
  }
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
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
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" sleep 600000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return 3;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::ofstream(std::filesystem::path(argv[2])) << std::to_string(info.dwProcessId);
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
