/*
 * Checks what the platform layer reports about the machine it runs on: its folders, its free space
 * and its processor. Those values differ between machines, so most checks ask for properties, such
 * as an absolute path or a number above zero.
 */
#include <gtest/gtest.h>

#include "platform/disk.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_info.hpp"
#include "tests/windows/support.hpp"

namespace morva::platform {
namespace {

TEST(WindowsKnownFolders, AreAbsoluteFoldersThatExist) {
  for (const auto& folder :
       {home_dir(), roaming_app_data_dir(), local_app_data_dir(), std::optional<std::filesystem::path>(temp_dir())}) {
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
  }
  EXPECT_NE(roaming_app_data_dir(), local_app_data_dir());
  // The cache shares the local folder, which never roams with the user's profile.
  EXPECT_EQ(local_cache_dir(), local_app_data_dir());
  EXPECT_EQ(user_temp_dir("morva"), temp_dir() / "morva");
}

TEST(WindowsFreeSpace, IsReportedForAFolderAndRefusedForAMissingOne) {
  wintest::ScratchDir dir;
  const auto free = free_space_for_user(dir.path());
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  const auto missing = free_space_for_user(dir / "missing" / "deeper");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error"), std::string::npos) << missing.error();
}

// The name is fixed, so this passes only on an x86-64 machine.
TEST(WindowsSystemInfo, NamesTheNativeMachine) { EXPECT_EQ(native_machine(), "x86_64"); }

}  // namespace
}  // namespace morva::platform
