/*
 * Runs the file-system helpers against real files, folders and links. Each test builds its own
 * scene in a ScratchDir, mostly through the standard library or the Windows API, so that a helper
 * is measured against something other than itself. Failure cases sit next to the successes,
 * because several helpers must tell "already there", "not there" and "there, but of the wrong
 * kind" apart.
 */
#include "platform/fs.hpp"

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "tests/windows/support.hpp"

namespace morva::platform {
namespace {

using wintest::ScratchDir;

TEST(WindowsFs, PrivateFoldersAreMadeWithTheirAncestorsAndFoundAgain) {
  ScratchDir dir;
  const auto folder = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(folder));
  EXPECT_TRUE(is_plain_directory(folder));
  EXPECT_FALSE(is_link_or_reparse(folder));
  EXPECT_TRUE(create_private_dirs(folder));  // found, ours
  wintest::write_file(dir / "file", "x");
  // The name is taken by a file, so this fails, although an existing folder just passed.
  EXPECT_FALSE(create_private_dirs(dir / "file"));
  EXPECT_FALSE(is_plain_directory(dir / "file"));
  EXPECT_TRUE(exists(dir / "file", Links::Follow));
  EXPECT_TRUE(exists(dir / "file", Links::NoFollow));
  EXPECT_FALSE(exists(dir / "missing", Links::Follow));
  EXPECT_FALSE(exists(dir / "missing", Links::NoFollow));
}

TEST(WindowsFs, ANewFileIsCreatedOnlyWhereNothingIs) {
  ScratchDir dir;
  auto created = create_new_file(dir / "lock", "4242");
  ASSERT_TRUE(created);
  // Two answers in one: the outer result says whether the call worked, the inner bool whether it
  // made the file. A taken name is a success that holds false; the missing parent folder further
  // down is an error.
  EXPECT_TRUE(*created);
  EXPECT_EQ(wintest::read_file(dir / "lock"), "4242");
  std::filesystem::create_directories(dir / "folder");
  for (const char* taken : {"lock", "folder"}) {
    created = create_new_file(dir / taken, "1");
    ASSERT_TRUE(created) << taken;
    EXPECT_FALSE(*created) << taken;
  }
  // The refused calls carried "1", so the old content shows that they wrote nothing here.
  EXPECT_EQ(wintest::read_file(dir / "lock"), "4242");
  EXPECT_FALSE(create_new_file(dir / "missing" / "lock", "1"));
  // The content is staged under a name of its own that no call leaves behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"folder", "lock"}));
}

TEST(WindowsFs, ModifiedTimeIsTheFilesLastWrite) {
  ScratchDir dir;
  wintest::write_file(dir / "file", "x");
  // Two days back, so that neither the current time nor the time of creation could pass for it.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(dir / "file", old_time);
  const auto written = modified_time(dir / "file", Links::Follow);
  ASSERT_TRUE(written);
  // The file clock has its own epoch, so the expected time is converted to system time first. Only
  // whole seconds are compared.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*written),
            std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(old_time)));
  EXPECT_FALSE(modified_time(dir / "missing", Links::Follow));
}

TEST(WindowsFs, CanonicalFormResolvesSeparatorsDotsAndLetterCase) {
  ScratchDir dir;
  wintest::write_file(dir / "Sub" / "File.txt", "x");
  const auto expected = platform::canonical(dir / "Sub" / "File.txt");
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_FALSE(expected->wstring().starts_with(L"\\\\?\\")) << expected->string();
  // Differs from the stored name by its forward slashes, by "sub/./..", which cancels itself out,
  // and by the letter case of "SUB" and "file.TXT".
  std::wstring mixed = dir.path().wstring() + L"/sub/./../SUB/file.TXT";
  const auto resolved = platform::canonical(std::filesystem::path(mixed));
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, *expected);
  EXPECT_FALSE(platform::canonical(dir / "missing"));
}

TEST(WindowsFs, ALinkIsSeenAsOneAndRefusedAsAPrivateFolder) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "real");
  const auto link = dir / "link";
  if (!CreateSymbolicLinkW(link.c_str(), (dir / "real").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "this system makes no symbolic links for this user (error " << GetLastError() << ")";
  // The call can succeed without leaving a reparse point, and then the checks below would have
  // nothing to recognise.
  if (const DWORD attrs = GetFileAttributesW(link.c_str());
      attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system's links are no reparse points (Wine keeps them as host links)";
  EXPECT_TRUE(is_link_or_reparse(link));
  EXPECT_FALSE(is_plain_directory(link));
  const auto refused = create_private_dirs(link);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("it is a link"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace morva::platform
