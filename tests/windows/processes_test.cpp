/*
 * Checks the process list and the handle-based calls that wait for a process, read its image, ask
 * it to close or end it. Real children serve as subjects: a copy of the test child under a folder
 * with spaces, a plain sleeper, and one with a hidden window. Exit codes are read through a handle
 * the test holds itself, which stays usable after the process has ended.
 */
#include "platform/processes.hpp"

#include <algorithm>
#include <cwctype>

#include <gtest/gtest.h>

#include "platform/process_control.hpp"
#include "tests/windows/support.hpp"

namespace morva::platform {
namespace {

using namespace std::chrono_literals;
using wintest::ScratchDir;

// Both sides of a path comparison go through this, since the reported image may carry the case of
// the command line or that of the disk.
std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

TEST(WindowsProcesses, TheSnapshotFindsAStartedChildByItsImageUnderAFolder) {
  ScratchDir dir;
  const auto image = dir / "Install Dir" / "Morva Child.exe";
  std::filesystem::create_directories(image.parent_path());
  std::filesystem::copy_file(wintest::child_program(), image);
  // Started through a differently cased path: the system compares names
  // without regard to case, and so must whoever looks for the image.
  const std::wstring command_path = lower(image.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring command = L"\"" + command_path + L"\" sleep 600000";
  // The path is quoted in the command line because both its folder and its file name contain a
  // space.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(info.hThread);

  const auto all = list_processes();
  ASSERT_TRUE(all) << all.error();
  const auto found =
      std::find_if(all->begin(), all->end(), [&](const ProcessEntry& e) { return e.pid == info.dwProcessId; });
  ASSERT_NE(found, all->end());
  EXPECT_EQ(lower(found->image.wstring()), lower(image.wstring()));
  const auto prefix = lower((dir / "install dir").wstring());
  EXPECT_TRUE(lower(found->image.wstring()).starts_with(prefix)) << found->image.string();
  EXPECT_TRUE(std::any_of(all->begin(), all->end(), [](const ProcessEntry& e) { return e.pid == current_pid(); }));

  // The copy in the scratch folder cannot be deleted while it runs, so the process is ended and
  // waited for before dir goes out of scope.
  TerminateProcess(info.hProcess, 1);
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hProcess);
}

TEST(WindowsProcessHandle, WaitsReadsTheImageAndEndsTheProcessWithItsCode) {
  wintest::StartedChild child(L"sleep 600000");
  auto handle = ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle) << handle.error();
  // A wait of zero only polls: TimedOut means that the process is still running.
  EXPECT_EQ(handle->wait(0ms), ProcessHandle::Wait::TimedOut);
  const auto image = process_image(*handle);
  ASSERT_TRUE(image);
  EXPECT_EQ(lower(image->wstring()), lower(wintest::child_program().wstring()));
  EXPECT_TRUE(can_terminate(*handle));
  // No window of its own: asking it to close posts nothing and fails nothing.
  EXPECT_TRUE(request_close(*handle));

  ASSERT_TRUE(terminate_process(*handle, 7));
  EXPECT_EQ(handle->wait(10s), ProcessHandle::Wait::Exited);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(child.process(), &code));
  EXPECT_EQ(code, 7u);
  // The handle is still open, but an ended process has no image to report any more.
  EXPECT_EQ(process_image(*handle), std::nullopt);
}

TEST(WindowsProcessHandle, AskingToCloseReachesTheHiddenWindowOfTheProcess) {
  wintest::StartedChild child(L"window", true);
  // The child writes this line only after its window exists; a close request sent earlier could
  // find no window.
  if (child.read_line() != "ready")
    GTEST_SKIP() << "no top-level window can be made here (Wine needs a display or its null graphics driver, "
                    "which scripts/test-windows sets up)";
  auto handle = ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(handle->wait(0ms), ProcessHandle::Wait::TimedOut);
  ASSERT_TRUE(request_close(*handle));
  // The child ends with 0 only from its window's close message.
  EXPECT_EQ(handle->wait(30s), ProcessHandle::Wait::Exited);
  // Starts at 1 so that the 0 expected below has to come from the system.
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(child.process(), &code));
  EXPECT_EQ(code, 0u);
}

TEST(WindowsProcessHandle, AProcessThatDoesNotExistCannotBeOpened) {
  // Process ids are multiples of four; this one is never handed out.
  const auto handle = ProcessHandle::open(0xFFFFFFF1u);
  ASSERT_FALSE(handle);
  EXPECT_NE(handle.error().find("os error"), std::string::npos) << handle.error();
}

}  // namespace
}  // namespace morva::platform
