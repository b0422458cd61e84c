#include "platform/process_control.hpp"

#include <sys/wait.h>
#include <csignal>

#include <gtest/gtest.h>

#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"

namespace morva::platform {
namespace {

using namespace std::chrono_literals;
using morva::testing::ScratchDir;
using morva::testing::Spawned;

// A program whose image lies in a test folder of its own.
std::filesystem::path copy_program(const ScratchDir& dir, const std::filesystem::path& from, const std::string& name) {
  const auto to = dir / name;
  // This overload throws if the target exists, so a name can be used once per folder.
  std::filesystem::copy_file(from, to);
  return to;
}

TEST(ProcessControl, ReadsTheImageThroughTheHandleUntilTheProcessExits) {
  ScratchDir dir;
  const auto sleeper = copy_program(dir, "/bin/sleep", "sleeper");
  Spawned child(sleeper, {"600"});
  auto handle = ProcessHandle::open(static_cast<Pid>(child.pid()));
  ASSERT_TRUE(handle) << handle.error();

  EXPECT_EQ(process_image(*handle), sleeper);
  EXPECT_TRUE(can_terminate(*handle));

  ASSERT_TRUE(terminate_process(*handle, 1));
  const auto status = child.exited(10s);
  ASSERT_TRUE(status);
  // The 1 passed to terminate_process does not show up as an exit code here: the child dies of
  // SIGKILL, so its status names a signal.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  // Gone (and reaped): the handle no longer names an image.
  EXPECT_EQ(process_image(*handle), std::nullopt);
}

TEST(ProcessControl, ImageOfAReplacedFileLosesTheDeletedMark) {
  ScratchDir dir;
  const auto sleeper = copy_program(dir, "/bin/sleep", "sleeper");
  Spawned child(sleeper, {"600"});
  // Linux adds " (deleted)" to the /proc link of a running image whose file is gone. The path must
  // come back without it.
  std::filesystem::remove(sleeper);
  auto handle = ProcessHandle::open(static_cast<Pid>(child.pid()));
  ASSERT_TRUE(handle);
  EXPECT_EQ(process_image(*handle), sleeper);
}

TEST(ProcessControl, PoliteCloseIsATerminationRequestTheProcessMayRefuse) {
  ScratchDir dir;
  {
    Spawned obeys(copy_program(dir, "/bin/sleep", "obeys"), {"600"});
    auto handle = ProcessHandle::open(static_cast<Pid>(obeys.pid()));
    ASSERT_TRUE(handle && request_close(*handle));
    const auto status = obeys.exited(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  }
  {
    // The app stand-in ignores SIGTERM when told to, beside its image.
    const auto standin = copy_program(dir, testing::built::app_standin, "refuses");
    morva::testing::write_file(dir / "standin.json", R"({"ignoreTerm":true})");
    const auto log = dir / "launches.jsonl";
    morva::testing::EnvOverride env;
    env.set("MORVA_APP_STANDIN_LOG", log.string());
    Spawned refuses(standin);
    for (int i = 0; i < 2000 && morva::testing::read_file(log).empty(); ++i) std::this_thread::sleep_for(5ms);
    auto handle = ProcessHandle::open(static_cast<Pid>(refuses.pid()));
    ASSERT_TRUE(handle && request_close(*handle));
    // No status after 200 ms means the request was ignored. Only the forced end below stops the
    // process.
    EXPECT_EQ(refuses.exited(200ms), std::nullopt);
    ASSERT_TRUE(terminate_process(*handle, 1));
    EXPECT_TRUE(refuses.exited(10s));
  }
}

TEST(ProcessControl, SignalsToAnExitedProcessFail) {
  ScratchDir dir;
  Spawned child("/bin/true");
  auto handle = ProcessHandle::open(static_cast<Pid>(child.pid()));
  ASSERT_TRUE(child.exited(10s));
  // A program this short may be gone before the handle is opened, which says nothing about
  // signals, so the test is skipped.
  if (!handle) GTEST_SKIP() << "exited before it could be opened";
  EXPECT_FALSE(request_close(*handle));
  EXPECT_FALSE(terminate_process(*handle, 1));
}

}  // namespace
}  // namespace morva::platform
