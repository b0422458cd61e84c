/*
 * Checks the platform helpers against the running system: folders derived from the environment,
 * the process list and process handles, free disk space, and file operations that must tell a link
 * from what it points at. The file tests build a small tree in a scratch folder, call a helper,
 * and compare its answer or its effect with what the standard library or a system call reports.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/disk.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"
#include "platform/processes.hpp"
#include "tests/support/scratch.hpp"

namespace morva::platform {
namespace {

using testing::EnvOverride;
using testing::ScratchDir;

TEST(KnownFolders, FollowTheEnvironment) {
  EnvOverride env;
  // With the XDG variables unset, the folders must fall back to the defaults below HOME. Values
  // inherited from the machine that runs the tests would otherwise decide the result.
  env.set("HOME", "/home/u")
      .unset("XDG_CONFIG_HOME")
      .unset("XDG_DATA_HOME")
      .unset("XDG_CACHE_HOME")
      .set("TMPDIR", "/t");
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/u"));
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/u/.config"));
  EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/home/u/.local/share"));
  EXPECT_EQ(local_cache_dir(), std::filesystem::path("/home/u/.cache"));
  // The same function has already answered once in this test, so the variable must be read on
  // every call and not remembered from the first.
  env.set("XDG_CACHE_HOME", "/c");
  EXPECT_EQ(local_cache_dir(), std::filesystem::path("/c"));
  EXPECT_EQ(temp_dir(), std::filesystem::path("/t"));
  env.set("XDG_DATA_HOME", "relative");  // not absolute: ignored
  EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/home/u/.local/share"));
  // The temporary folder is shared by all users: a folder of one user's own
  // carries the user's id.
  EXPECT_EQ(user_temp_dir("app"), std::filesystem::path("/t/app-" + std::to_string(::geteuid())));
}

TEST(Processes, SnapshotHoldsOurselvesWithImage) {
  auto list = list_processes();
  ASSERT_TRUE(list);
  const auto self = std::find_if(list->begin(), list->end(), [](const auto& p) { return p.pid == current_pid(); });
  ASSERT_NE(self, list->end());
  // The link under /proc is the kernel's own record of the running image, so the expected value
  // does not depend on how the test program was started.
  EXPECT_EQ(self->image, std::filesystem::read_symlink("/proc/self/exe"));
}

TEST(Processes, HandleTellsRunningFromExited) {
  const pid_t child = fork();
  // The child does nothing but wait for a signal. Should pause ever return, _exit ends the child
  // before it can go on into the rest of the test run as a second copy.
  if (child == 0) {
    pause();
    _exit(0);
  }
  auto handle = ProcessHandle::open(static_cast<Pid>(child));
  ASSERT_TRUE(handle);
  // A timeout of zero turns the wait into a poll: a running child must give TimedOut at once.
  EXPECT_EQ(handle->wait(std::chrono::milliseconds(0)), ProcessHandle::Wait::TimedOut);
  kill(child, SIGKILL);
  // The child has not been reaped yet, so the handle must report the exit of a zombie. Reaping
  // comes last because it frees the pid for reuse.
  EXPECT_EQ(handle->wait(std::chrono::milliseconds(5000)), ProcessHandle::Wait::Exited);
  waitpid(child, nullptr, 0);
}

TEST(Disk, FreeSpaceOfAFolderAndErrorForMissingOne) {
  ScratchDir dir;
  auto free = free_space_for_user(dir.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  auto missing = free_space_for_user(dir / "missing");
  ASSERT_FALSE(missing);
  // Error 2 is ENOENT on Linux: the text must carry the system's number, so that a missing folder
  // can be told from other failures.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

TEST(Fs, LinksAreToldFromFolders) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(is_plain_directory(dir / "real"));
  EXPECT_FALSE(is_plain_directory(dir / "link"));
  EXPECT_TRUE(is_link_or_reparse(dir / "link"));
  EXPECT_FALSE(is_link_or_reparse(dir / "real"));
  // The expected path is compared as it is written, so the scratch folder's own path must not run
  // through a link either.
  EXPECT_EQ(*platform::canonical(dir / "link"), dir / "real");
  EXPECT_FALSE(platform::canonical(dir / "missing"));
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  // A dangling link is a name that leads nowhere, so the two modes must disagree: following it
  // finds nothing, while looking at the name itself finds the link.
  EXPECT_FALSE(platform::exists(dir / "dangling", Links::Follow));
  EXPECT_TRUE(platform::exists(dir / "dangling", Links::NoFollow));
  EXPECT_TRUE(platform::exists(dir / "real", Links::Follow));
  EXPECT_FALSE(platform::exists(dir / "missing", Links::NoFollow));
}

TEST(Fs, ModifiedTimeIsTheTargetsOrTheLinksOwn) {
  ScratchDir dir;
  // Two days back keeps the target's time well apart from that of the link, which is made during
  // the test. The target plus 24 hours is still a day before now, so the later comparison has a
  // day of slack.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  { std::ofstream(dir / "file") << "x"; }
  std::filesystem::last_write_time(dir / "file", old_time);
  std::filesystem::create_symlink(dir / "file", dir / "link");
  const auto target = modified_time(dir / "file", Links::Follow);
  ASSERT_TRUE(target);
  // Both sides are cut to whole seconds because a file system may store times more coarsely than
  // the clock gives them. to_sys moves the file clock's time to the system clock, so that both
  // count from the same epoch.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*target),
            std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(old_time)));
  EXPECT_EQ(modified_time(dir / "link", Links::Follow), target);
  const auto own = modified_time(dir / "link", Links::NoFollow);
  ASSERT_TRUE(own);
  EXPECT_GT(*own, *target + std::chrono::hours(24));  // the link was made now
  EXPECT_FALSE(modified_time(dir / "missing", Links::Follow));
}

TEST(Fs, ANewFileIsCreatedOnlyWhereNothingIs) {
  ScratchDir dir;
  const auto lock = dir / "lock";
  // The result has two layers: an error if the attempt failed, otherwise true if the file was made
  // and false if the name was already taken.
  auto created = create_new_file(lock, "4242");
  ASSERT_TRUE(created);
  EXPECT_TRUE(*created);
  EXPECT_EQ(testing::read_file(lock), "4242");
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // The dangling link is the hard case: a check that follows links would find the place free, and
  // a plain write would then create `nowhere` through it.
  for (const char* taken : {"lock", "folder", "dangling"}) {
    created = create_new_file(dir / taken, "1");
    ASSERT_TRUE(created) << taken;
    EXPECT_FALSE(*created) << taken;
  }
  EXPECT_EQ(testing::read_file(lock), "4242");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // The content is staged under a name of its own that no call leaves behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"dangling", "folder", "lock"}));
  // A missing parent folder is an error and not a false, since nothing occupies the name.
  created = create_new_file(dir / "missing" / "lock", "1");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, IoKind::NotFound);
}

TEST(Fs, PrivateFoldersAreOwnerOnly) {
  ScratchDir dir;
  // Neither `a` nor `b` exists yet, so the call has to make the parent as well.
  ASSERT_TRUE(create_private_dirs(dir / "a" / "b"));
  EXPECT_EQ(std::filesystem::status(dir / "a" / "b").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A folder of ours that others could read or enter is closed to them.
  std::filesystem::create_directory(dir / "open");
  // The mode is set in a step of its own because the umask may take bits away when the folder is
  // created.
  std::filesystem::permissions(dir / "open", std::filesystem::perms::all);
  ASSERT_TRUE(create_private_dirs(dir / "open"));
  EXPECT_EQ(std::filesystem::status(dir / "open").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Tests run as root: a folder handed to uid 65534 is one another user made.
TEST(Fs, APrivateFolderThatIsNotOursIsRefusedAndLeftAsItIs) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "theirs");
  std::filesystem::permissions(dir / "theirs", std::filesystem::perms::all);
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  std::filesystem::create_directory(dir / "target");
  std::filesystem::create_directory_symlink(dir / "target", dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  testing::write_file(dir / "file", "x");

  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {dir / "theirs", "refusing " + (dir / "theirs").string() + ": it belongs to another user (uid 65534)"},
      {dir / "link", "refusing " + (dir / "link").string() + ": it is a link"},
      {dir / "dangling", "refusing " + (dir / "dangling").string() + ": it is a link"},
      {dir / "file", "Not a directory (os error 20)"},
  };
  // The link leads to a folder that exists, so it must be refused for being a link and not for
  // what lies behind it. The texts are compared whole, including the path and the owner's id.
  for (const auto& c : cases) {
    auto refused = create_private_dirs(c.path);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error(), c.error);
  }
  // Nothing was changed on the way.
  EXPECT_EQ(std::filesystem::status(dir / "theirs").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::all);
  // Creating folders through the dangling link would have made this one.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "target"));
}

}  // namespace
}  // namespace morva::platform
