/*
 * Checks FileLock between two openings in one process, towards a reader of the locked file, and
 * against a holder in another process. Each test has a ScratchDir of its own. The last one uses
 * the test child's hold-lock mode, whose "locked" line says that the lock is taken.
 */
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include "platform/whole_file.hpp"
#include "tests/windows/support.hpp"

namespace morva::platform {
namespace {

using wintest::ScratchDir;

TEST(WindowsFileLock, ASecondOpeningConflictsUntilTheFirstLetsGo) {
  ScratchDir dir;
  auto first = FileLock::open(dir / "x.lock");
  auto second = FileLock::open(dir / "x.lock");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock(), true);
  EXPECT_EQ(first->try_lock(), true);  // the holder asking again
  EXPECT_EQ(second->try_lock(), false);
  ASSERT_TRUE(first->unlock());
  EXPECT_EQ(second->try_lock(), true);
  EXPECT_EQ(first->try_lock(), false);
}

TEST(WindowsFileLock, TheHoldersNoteStaysReadableToOthers) {
  ScratchDir dir;
  auto holder = FileLock::open(dir / "x.lock");
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->try_lock(), true);
  ASSERT_TRUE(holder->replace_content("pid=1\nlonger text\n"));
  // Shorter than the note before it, so the exact match below also shows that no tail of the
  // longer text stays behind.
  ASSERT_TRUE(holder->replace_content("pid=2\n"));
  EXPECT_EQ(read_whole_file(dir / "x.lock"), "pid=2\n");
}

TEST(WindowsFileLock, HeldByAnotherProcessAndFreedWhenItDies) {
  ScratchDir dir;
  const auto path = dir / "x.lock";
  wintest::StartedChild holder(L"hold-lock \"" + path.wstring() + L"\"", true);
  // Without this wait the test could ask first and take the lock itself.
  ASSERT_EQ(holder.read_line(), "locked");
  auto mine = FileLock::open(path);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->try_lock(), false);
  TerminateProcess(holder.process(), 1);
  ASSERT_EQ(WaitForSingleObject(holder.process(), 10000), WAIT_OBJECT_0);
  // The system frees the range when the holder's handle goes with it.
  bool taken = false;
  // Up to 100 tries 20 ms apart, about two seconds in all.
  for (int attempt = 0; attempt < 100 && !taken; ++attempt) {
    const auto result = mine->try_lock();
    taken = result && *result;
    if (!taken) Sleep(20);
  }
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace morva::platform
