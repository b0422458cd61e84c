/*
 * Runs the listing and closing of install processes against real children, started from programs
 * copied into a scratch folder so that their image paths lie under an install folder.
 * InstallFolders starts children that end on SIGTERM and children that ignore it, and the wait
 * status shows which signal ended each. The code under test sleeps on a FakeClock, whose hooks
 * start or inspect processes at chosen moments of a close. Children still die in real time, so the
 * tests wait for them separately, for up to 10 s.
 */
#include "engines/win/windows_process.hpp"

#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/built_paths.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::FakeClock;
using morva::testing::EnvOverride;
using morva::testing::LogCapture;
using morva::testing::ScratchDir;
using morva::testing::Spawned;

// An empty status means the process has not ended, which counts as no. WTERMSIG has a meaning only
// once WIFSIGNALED holds, hence the order. A process that catches the signal and then exits by
// itself does not match.
bool ended_by(const std::optional<int>& status, int signal) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

// Whether the process has been sent SIGKILL: it is pending, or the process
// is already a zombie or gone.
bool kill_sent(int pid) {
  // A missing status file means the process has been reaped, so it reads as killed.
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  if (!status) return true;
  // The kernel prints pending signals as a hex mask with signal n at bit n - 1. SIGKILL is 9, so
  // its bit is 0x100.
  const uint64_t kill_bit = uint64_t{1} << (SIGKILL - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:") && (line.find('Z') != std::string::npos || line.find('X') != std::string::npos))
      return true;
    // SigPnd holds what is pending for the thread and ShdPnd what is pending for the whole
    // process, where kill() puts its signal. Both labels are seven characters long, so substr(7)
    // leaves the hex digits, and stoull skips the tab before them.
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if (std::stoull(line.substr(7), nullptr, 16) & kill_bit) return true;
    }
  }
  return false;
}

// Keeps the order of the listing, so a comparison with a list of several pids would depend on that
// order.
std::vector<uint32_t> pids_of(const std::vector<InstallProcess>& listing) {
  std::vector<uint32_t> out;
  for (const auto& p : listing) out.push_back(p.pid);
  return out;
}

// Install folders with programs of their own: /bin/sleep copied in (it obeys
// a close request) and the app stand-in told to ignore close requests.
class InstallFolders {
 public:
  InstallFolders() { env_.set("MORVA_APP_STANDIN_LOG", (scratch_ / "launches.jsonl").string()); }

  fs::path folder(const std::string& name) const { return scratch_ / name; }

  // Copies the program on the first call for a folder and reuses it afterwards, since copy_file
  // throws when the target exists. It has to be a copy: a process started through a symlink would
  // have /bin/sleep as its image, outside the folder.
  fs::path sleeper(const std::string& folder_name) const {
    const fs::path to = folder(folder_name) / "bin" / "sleeper";
    if (!fs::exists(to)) {
      fs::create_directories(to.parent_path());
      fs::copy_file("/bin/sleep", to);
    }
    return to;
  }

  // The 600 s argument outlasts a test, so the child ends early only when something ends it.
  std::unique_ptr<Spawned> start_sleeper(const std::string& folder_name) const {
    return std::make_unique<Spawned>(sleeper(folder_name), std::vector<std::string>{"600"});
  }

  // Returns once the stand-in ignores SIGTERM.
  std::unique_ptr<Spawned> start_refuser(const std::string& folder_name) const {
    const fs::path dir = folder(folder_name);
    fs::create_directories(dir);
    if (!fs::exists(dir / "Morva.exe")) {
      fs::copy_file(morva::testing::built::app_standin, dir / "Morva.exe");
      morva::testing::write_file(dir / "standin.json", testing::standin_behaviour(std::nullopt, true));
    }
    // Counted before the launch, so that the wait below ends on the entry of this child and not on
    // one left by an earlier refuser in the same scratch folder.
    const size_t before = testing::standin_launches(scratch_ / "launches.jsonl").size();
    auto child = std::make_unique<Spawned>(dir / "Morva.exe");
    // Waits in real time, as the child does not follow the fake clock. After 4000 rounds of at
    // least 1 ms the loop gives up and the child is returned all the same.
    for (int i = 0; i < 4000 && testing::standin_launches(scratch_ / "launches.jsonl").size() == before; ++i)
      std::this_thread::sleep_for(1ms);
    return child;
  }

 private:
  // Declared before env_, so the folder exists when the constructor builds the log path from it,
  // and it is destroyed after the environment override.
  ScratchDir scratch_;
  EnvOverride env_;
};

TEST(InstallProcesses, ListsExactlyTheImagesUnderTheFolder) {
  InstallFolders folders;
  auto inside = folders.start_sleeper("Demo");
  auto sibling = folders.start_sleeper("Demo2");  // its name only begins like the folder's
  const auto pid = static_cast<uint32_t>(inside->pid());

  struct Case {
    fs::path folder;
    std::vector<uint32_t> pids;
  };
  // Kept as a string because the trailing separator case needs plain text appended; operator/
  // would build a path instead.
  const std::string demo = folders.folder("Demo").string();
  const Case cases[] = {
      {folders.folder("Demo"), {pid}},       {demo + "/", {pid}},               // a trailing separator
      {folders.folder("DEMO") / "bin/", {}},                                    // letter case counts in POSIX names
      {folders.folder("demo"), {}},          {folders.sleeper("Demo"), {pid}},  // the image path itself
      {folders.folder("Demo") / "bi", {}},                                      // a name prefix of a folder in it
      {folders.folder("Other"), {}},
  };
  for (const auto& c : cases) {
    const auto listing = find_install_processes(c.folder);
    ASSERT_TRUE(listing) << listing.error().to_string();
    // Equality of the whole list also proves that the sibling in Demo2 is absent from each result.
    EXPECT_EQ(pids_of(*listing), c.pids) << c.folder;
    for (const auto& p : *listing) EXPECT_TRUE(p.can_terminate);
  }
  EXPECT_EQ(is_install_running(folders.folder("Demo")), true);
  EXPECT_EQ(is_install_running(folders.folder("Demo2")), true);
  EXPECT_EQ(is_install_running(folders.folder("Other")), false);
  EXPECT_EQ(is_install_running(folders.folder("DEMO")), false);
  // Closing a folder whose name differs in letter case leaves this one alone.
  FakeClock clock({.sleep_yield = 1ms});
  ASSERT_TRUE(close_install_processes(30, folders.folder("demo"), clock));
  EXPECT_EQ(inside->exited(), std::nullopt);

  // A process that has exited runs no more, even before it is reaped.
  kill(inside->pid(), SIGKILL);
  // Waits until the process is dead without collecting its status, so the check below meets a
  // zombie that still has a pid.
  ASSERT_TRUE(inside->dead(10s));
  EXPECT_EQ(is_install_running(folders.folder("Demo")), false);
}

TEST(InstallProcesses, NeverListsThisProcess) {
  // The folder of the test binary is the one place where this process would match, so the test
  // looks there. Other processes may run from it too, hence the check on the pid and not on an
  // empty list.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const auto listing = find_install_processes(self.parent_path());
  ASSERT_TRUE(listing);
  for (const auto& p : *listing) EXPECT_NE(p.pid, static_cast<uint32_t>(getpid()));
}

TEST(CloseInstallProcesses, NothingRunningSucceedsAfterTheQuietCheck) {
  InstallFolders folders;
  LogCapture logs;
  FakeClock clock({.sleep_yield = 1ms});
  ASSERT_TRUE(close_install_processes(30, folders.folder("Demo"), clock));
  // With nothing to close, the quiet check is three sleeps of 250 ms, 750 ms of fake time in all.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms}));
  EXPECT_FALSE(logs.contains("force-close"));
}

TEST(CloseInstallProcesses, PoliteRequestEndsAnObedientProcessWithoutForce) {
  InstallFolders folders;
  LogCapture logs;
  auto child = folders.start_sleeper("Demo");
  FakeClock clock({.sleep_yield = 1ms});
  ASSERT_TRUE(close_install_processes(30, folders.folder("Demo"), clock));
  EXPECT_TRUE(ended_by(child->exited(10s), SIGTERM));
  // Ending below the grace time shows that the close stops waiting once the process is gone.
  EXPECT_LT(clock.elapsed(), 30s);
  EXPECT_TRUE(logs.contains(fmt::format("managed install process discovered pid={} image=", child->pid())));
  EXPECT_FALSE(logs.contains("required native force-close"));
}

TEST(CloseInstallProcesses, ForcesWhatIgnoresTheRequestOnceTheGraceTimeIsOver) {
  InstallFolders folders;
  LogCapture logs;
  auto obeys = folders.start_sleeper("Demo");
  auto refuses = folders.start_refuser("Demo");
  FakeClock clock({.sleep_yield = 1ms});
  ASSERT_TRUE(close_install_processes(30, folders.folder("Demo"), clock));

  EXPECT_TRUE(ended_by(obeys->exited(10s), SIGTERM));
  EXPECT_TRUE(ended_by(refuses->exited(10s), SIGKILL));
  // The two bounds place the end inside the force phase: the full grace time was granted, and the
  // phase did not run to its deadline.
  EXPECT_GE(clock.elapsed(), 30s);
  EXPECT_LT(clock.elapsed(), 30s + kForcePhase);
  EXPECT_TRUE(
      logs.contains(fmt::format("managed install processes required native force-close pids=[{}]", refuses->pid())));
}

TEST(CloseInstallProcesses, ZeroGraceGoesToTheForcePhaseAtOnce) {
  InstallFolders folders;
  auto refuses = folders.start_refuser("Demo");
  FakeClock clock({.sleep_yield = 1ms});
  // The force comes at the first pass, before anything waits: by the first
  // sleep the refuser has been killed (how soon it dies is the system's).
  std::optional<bool> killed_before_first_sleep;
  // Samples after the first sleep only. If no sleep happened, the value would stay empty and the
  // comparison with true below would fail as well.
  clock.set_after_sleep([&](std::chrono::milliseconds) {
    if (!killed_before_first_sleep) killed_before_first_sleep = kill_sent(refuses->pid());
  });
  ASSERT_TRUE(close_install_processes(0, folders.folder("Demo"), clock));
  EXPECT_TRUE(ended_by(refuses->exited(10s), SIGKILL));
  EXPECT_EQ(killed_before_first_sleep, true);
}

TEST(CloseInstallProcesses, AProcessStartedDuringTheQuietCheckIsClosedToo) {
  InstallFolders folders;
  FakeClock clock({.sleep_yield = 1ms});
  std::unique_ptr<Spawned> late;
  // The folder is empty when the close begins; the first sleep of the quiet check brings the
  // process in.
  clock.set_after_sleep([&](std::chrono::milliseconds) {
    if (!late) late = folders.start_sleeper("Demo");
  });
  ASSERT_TRUE(close_install_processes(30, folders.folder("Demo"), clock));
  ASSERT_TRUE(late);
  EXPECT_TRUE(ended_by(late->exited(10s), SIGTERM));
  // Three sleeps are the count for a folder that stays quiet, so more than three show that the
  // late process prolonged the close.
  EXPECT_GT(clock.sleeps().size(), 3u);
}

// Keeps the folder busy through the force phase: a new process from it after
// every sleep, as a crash handler restarting the app would.
struct Respawner {
  const InstallFolders& folders;
  // Has to equal the grace time given to close_install_processes, or the new processes would
  // appear in the wrong phase.
  std::chrono::milliseconds force_start;
  std::vector<std::unique_ptr<Spawned>> started;

  void operator()(std::chrono::milliseconds elapsed) {
    // At exactly force_start nothing is started yet, so the first new process comes with a later
    // sleep.
    if (elapsed > force_start) started.push_back(folders.start_sleeper("Demo"));
  }
};

TEST(CloseInstallProcesses, SucceedsWhenNothingRunsAfterTheForcePhase) {
  InstallFolders folders;
  LogCapture logs;
  auto refuses = folders.start_refuser("Demo");
  FakeClock clock({.sleep_yield = 1ms});
  Respawner respawn{folders, 1s, {}};
  // Passed by reference, so that the test can look at respawn.started afterwards; the vector of
  // unique_ptr could not be copied anyway.
  clock.set_after_sleep(std::ref(respawn));
  // At the force deadline the last one has just been ended: let it finish
  // dying before the final listing.
  clock.set_on_now([&](std::chrono::milliseconds elapsed) {
    if (elapsed >= 1s + kForcePhase) {
      for (const auto& child : respawn.started) ASSERT_TRUE(child->dead(10s));
    }
  });
  const auto closed = close_install_processes(1, folders.folder("Demo"), clock);
  ASSERT_TRUE(closed) << closed.error().to_string();
  // Guards the test itself: without a respawned process the force phase would have had nothing new
  // to end.
  EXPECT_FALSE(respawn.started.empty());
  EXPECT_EQ(is_install_running(folders.folder("Demo")), false);
  EXPECT_TRUE(logs.contains("managed install processes required native force-close pids=["));
}

TEST(CloseInstallProcesses, FailsNamingWhatStillRunsAfterTheForcePhase) {
  InstallFolders folders;
  auto refuses = folders.start_refuser("Demo");
  FakeClock clock({.sleep_yield = 1ms});
  Respawner respawn{folders, 1s, {}};
  clock.set_after_sleep(std::ref(respawn));
  std::unique_ptr<Spawned> last;
  clock.set_on_now([&](std::chrono::milliseconds elapsed) {
    // Starts one more process when the clock is first read at or past the deadline, 1 s plus
    // kForcePhase. It comes too late to be forced, so the final listing finds it.
    if (elapsed >= 1s + kForcePhase && !last) last = folders.start_sleeper("Demo");
  });
  const auto closed = close_install_processes(1, folders.folder("Demo"), clock);
  ASSERT_FALSE(closed);
  // Checked before its pid is used; an empty pointer would mean that the deadline was never read.
  ASSERT_TRUE(last);
  const std::string text = closed.error().to_string();
  EXPECT_TRUE(
      text.starts_with("install error: managed install process is still running after native close request (pids=["))
      << text;
  EXPECT_NE(text.find(std::to_string(last->pid())), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("]); no files were replaced")) << text;
  // A failure leaves the survivor running.
  EXPECT_EQ(last->exited(), std::nullopt);
}

}  // namespace
}  // namespace morva_win_engine
