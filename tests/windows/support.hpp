#pragma once
// What the Windows tests share: a private folder per test and the test child
// (tests/windows/child) started directly through the system.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morva::wintest {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The test child's full path (beside the test program).
std::filesystem::path child_program();

// A started test child; ended and closed when it goes out of scope.
class StartedChild {
 public:
  // Starts the child with the given command line after its own name; with
  // `read_stdout`, its standard output comes through a pipe.
  StartedChild(const std::wstring& arguments, bool read_stdout = false);
  ~StartedChild();
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  DWORD pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }
  // One line of its standard output ("" at its end).
  std::string read_line();

 private:
  PROCESS_INFORMATION info_{};
  HANDLE stdout_ = nullptr;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace morva::wintest
