/*
 * Gives the Windows tests scratch folders, file helpers and a child process whose output can be
 * read. The two classes tie cleanup to scope: one deletes its folder, the other ends its process.
 * A child's output can be read only if it was started with read_stdout, since otherwise no pipe
 * exists.
 */
#include "tests/windows/support.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/known_folders.hpp"

namespace morva::wintest {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  // The counter separates folders within one process, the process id separates running processes,
  // and the tick count guards against a reused id: for example morva-test-4321-0-98765.
  path_ = platform::temp_dir() / ("morva-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(counter++) + "-" + std::to_string(GetTickCount64()));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error code overload keeps a failed delete from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path child_program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / MORVA_WIN_TEST_CHILD;
}

StartedChild::StartedChild(const std::wstring& arguments, bool read_stdout) {
  std::wstring command = L"\"" + child_program().wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE write_end = nullptr;
  if (read_stdout) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&stdout_, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    // Only the write end may reach the child; the read end stays private to this process.
    SetHandleInformation(stdout_, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  // CreateProcessW may modify the command line, hence the writable buffer. Handles are inherited
  // only when there is a pipe to pass on.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, read_stdout, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &info_);
  // While this copy stays open, reading would never see the end of the output after the child
  // exits.
  if (write_end) CloseHandle(write_end);
  if (!started) throw std::runtime_error("CreateProcess failed");
  CloseHandle(info_.hThread);
}

StartedChild::~StartedChild() {
  if (stdout_) CloseHandle(stdout_);
  TerminateProcess(info_.hProcess, 1);
  // Termination is asynchronous, so wait up to ten seconds for the process to be gone.
  WaitForSingleObject(info_.hProcess, 10000);
  CloseHandle(info_.hProcess);
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe before the
// next call.
std::string StartedChild::read_line() {
  std::string line;
  char c;
  DWORD n = 0;
  while (ReadFile(stdout_, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
  return line;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A missing file and an empty one both give "".
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace morva::wintest
