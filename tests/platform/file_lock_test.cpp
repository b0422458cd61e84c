/*
 * Exercises an exclusive file lock through the answers a caller gets. Two openings of one path
 * compete inside a single process, so the lock must belong to the opening and not to the process.
 * Release by destruction, refusal of a symbolic link and rewriting of the lock file's content are
 * covered too.
 */
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include "platform/whole_file.hpp"
#include "tests/support/scratch.hpp"

namespace morva::platform {
namespace {

using testing::ScratchDir;
using testing::write_file;

TEST(FileLock, ASecondOpeningOfTheFileConflictsUntilTheFirstLetsGo) {
  ScratchDir dir;
  const auto path = dir / "sub" / "x.lock";
  std::filesystem::create_directories(path.parent_path());
  auto first = FileLock::open(path);
  auto second = FileLock::open(path);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock(), true);
  EXPECT_EQ(first->try_lock(), true);  // the holder asking again
  EXPECT_EQ(second->try_lock(), false);
  ASSERT_TRUE(first->unlock());
  EXPECT_EQ(second->try_lock(), true);
  // The roles have swapped: `first` is still open after its unlock, yet it is refused now.
  EXPECT_EQ(first->try_lock(), false);
}

TEST(FileLock, ClosingTheHolderFreesTheLock) {
  ScratchDir dir;
  auto other = FileLock::open(dir / "x.lock");
  ASSERT_TRUE(other);
  {
    // The inner scope ends the holder's life without an unlock, so destruction alone has to
    // release the lock.
    auto holder = FileLock::open(dir / "x.lock");
    ASSERT_TRUE(holder);
    ASSERT_EQ(holder->try_lock(), true);
    EXPECT_EQ(other->try_lock(), false);
  }
  EXPECT_EQ(other->try_lock(), true);
}

TEST(FileLock, RefusesALinkInPlaceOfTheLockFile) {
  ScratchDir dir;
  write_file(dir / "victim", "precious");
  std::filesystem::create_symlink(dir / "victim", dir / "x.lock");
  auto lock = FileLock::open(dir / "x.lock");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().text.find("(os error "), std::string::npos);
}

TEST(FileLock, ReplacingTheContentDropsWhatWasThere) {
  ScratchDir dir;
  write_file(dir / "x.lock", "pid=1\nkind=a-much-longer-old-note\n");
  auto lock = FileLock::open(dir / "x.lock");
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->try_lock(), true);
  // The new text is shorter than the old, so writing without truncation would leave the old tail
  // behind it.
  EXPECT_TRUE(lock->replace_content("pid=2\n"));
  EXPECT_EQ(read_whole_file(dir / "x.lock"), "pid=2\n");
}

}  // namespace
}  // namespace morva::platform
