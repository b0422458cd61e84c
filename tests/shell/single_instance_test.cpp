/*
 * Checks which role acquire_single_instance gives a start: the listener of the first one, a
 * completed hand-over, or a hand-over that failed. Where two real starts are needed, the peer
 * program runs as a child process and is judged by its exit code and its report file; elsewhere
 * the test process takes a role itself. All starts of one test share a folder, which holds the
 * lock and the socket, so the order in which they start and end decides the result. Each test has
 * its own home, so none meets another's lock.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"

namespace morva::shell {
namespace {

using namespace std::chrono_literals;

// A missing file reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits for the first start to report that it listens (a real peer).
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  // Existence is enough, because the peer writes a temporary file and renames it: once the report
  // is there, its first line is complete.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Gives -1 when the process is still running after 30 seconds or was ended by a signal. A real
// exit code is 0 to 255, so the two cannot be confused.
int exit_code(testing::Spawned& process) {
  auto status = process.exited(30s);
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

TEST(SingleInstance, SecondStartHandsItsActivationToTheFirstAndExitsZero) {
  testing::IsolatedHome home;
  const auto folder = home.root() / "instance";
  const auto report = home.root() / "report";
  testing::Spawned first(testing::built::single_instance_peer, {folder.string(), "first", report.string()});
  // Without this wait the two processes would race for the lock, and the one meant as second could
  // become the first.
  ASSERT_TRUE(wait_for_file(report, 30s));

  testing::Spawned second(testing::built::single_instance_peer, {folder.string(), "second start", report.string()});
  EXPECT_EQ(exit_code(second), 0);
  // The first peer appends the activation before it exits, so once its exit is seen the report is
  // complete and can be compared.
  EXPECT_EQ(exit_code(first), 0);
  EXPECT_EQ(read_file(report), "primary\nactivated second start\n");

  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ActivationsQueueInOrderAndWakeTheOwner) {
  testing::IsolatedHome home;
  const auto folder = home.root() / "instance";
  // Atomic, so the count holds whichever thread runs the callback.
  std::atomic<int> wakes = 0;
  auto role = acquire_single_instance(folder, "own", [&] { ++wakes; });
  ASSERT_TRUE(role) << role.error();
  auto* listener = std::get_if<std::unique_ptr<InstanceListener>>(&*role);
  ASSERT_TRUE(listener);

  // Each peer has exited before the next one starts, which fixes the order of the queue.
  for (const char* activation : {"one", "two"}) {
    testing::Spawned other(testing::built::single_instance_peer,
                           {folder.string(), activation, (home.root() / "r").string()});
    EXPECT_EQ(exit_code(other), 0);
  }
  ASSERT_TRUE((*listener)->wait_for_activation(5s));
  // Only what others handed over is queued; the owner's own activation, "own", is not in the list.
  // Taking the list also empties it, as the second call below shows.
  EXPECT_EQ((*listener)->take_activations(), (std::deque<std::string>{"one", "two"}));
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_TRUE((*listener)->take_activations().empty());
  EXPECT_FALSE(std::filesystem::exists(home.root() / "r"));  // the others never became the first
}

TEST(SingleInstance, AStaleSocketOfAnEndedManagerIsReplaced) {
  testing::IsolatedHome home;
  const auto folder = home.root() / "instance";
  {
    // The role ends with this block, which frees the lock for the start further down.
    auto role = acquire_single_instance(folder, "");
    ASSERT_TRUE(role && std::holds_alternative<std::unique_ptr<InstanceListener>>(*role));
  }
  // A manager that was killed leaves its socket file behind.
  std::ofstream(folder / "instance.sock") << "";
  // The lock is free but the socket's path is taken, and a Unix socket cannot be bound to a path
  // that exists. The leftover has to go before this start can listen.
  auto role = acquire_single_instance(folder, "");
  ASSERT_TRUE(role) << role.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*role));
}

TEST(SingleInstance, AFolderOthersMayEnterIsMadePrivateAndAFileIsRefused) {
  testing::IsolatedHome home;
  const auto folder = home.root() / "instance";
  // The mode is set by a separate chmod because the process's umask would narrow the mode given at
  // creation.
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  {
    auto role = acquire_single_instance(folder, "");
    ASSERT_TRUE(role) << role.error();
  }
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto file = home.root() / "not-a-folder";
  std::ofstream(file) << "x";
  EXPECT_FALSE(acquire_single_instance(file, ""));
}

// A start that holds the lock but never answers (hung, or its socket was
// removed) is no reason to run as a second manager: the answer says so.
TEST(SingleInstance, AHolderThatDoesNotTakeTheActivationIsToldApartFromAFreeLock) {
  testing::IsolatedHome home;
  const auto folder = home.root() / "instance";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The test plays the holder itself. A flock belongs to the open file description, so a second
  // open of the same file conflicts with it even inside one process.
  const int held = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  auto role = acquire_single_instance(folder, "second");
  // The call itself succeeds: a holder that cannot be reached is one of the roles, not an error.
  ASSERT_TRUE(role) << role.error();
  const auto* failed = std::get_if<HandOverFailed>(&*role);
  ASSERT_TRUE(failed) << "the start would run beside the holder";
  EXPECT_NE(failed->reason.find("cannot reach the running manager on"), std::string::npos) << failed->reason;

  ::close(held);
  // Closing the only descriptor released the lock, so the same folder now gives the listener.
  auto free = acquire_single_instance(folder, "");
  ASSERT_TRUE(free) << free.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*free));
}

TEST(SingleInstance, FolderFollowsTheRuntimeFolder) {
  testing::IsolatedHome home;
  home.env().set("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(single_instance_folder("qx.ilvo.morvaappmanager"), "/run/user/4242/qx.ilvo.morvaappmanager");
  home.env().unset("XDG_RUNTIME_DIR");
  // Only the last part of the path is compared, since the parent is not set by the test. The
  // effective user id is appended here, so user 1000 gets a name ending in -1000 and two users do
  // not share a folder.
  const std::string fallback = single_instance_folder("qx.ilvo.morvaappmanager").filename().string();
  EXPECT_EQ(fallback, "qx.ilvo.morvaappmanager-" + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace morva::shell
