// The child-process runner on Windows, with the behaviour tables of the
// POSIX side (tests/engines/common/process_test.cpp) where both have the
// facility, and the command-line quoting that only Windows has.
#include "engines/common/process.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.hpp"
#include "tests/windows/support.hpp"

namespace morva_engine {
namespace {

using namespace std::chrono_literals;
using morva::FakeClock;
using morva::wintest::ScratchDir;

// path::string() would go through the active code page, which may lack some characters. u8string()
// gives UTF-8, and its bytes are copied one by one because a std::u8string does not convert to
// std::string.
std::string utf8_path(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The trailing members stay empty; a test that needs environment changes sets them on the result.
Command child(std::vector<std::string> args) {
  return Command{utf8_path(morva::wintest::child_program()), std::move(args), kCreateNoWindow, {}, {}, {}};
}

ProcessLimits deadline(std::chrono::milliseconds total) { return ProcessLimits{std::nullopt, total}; }

// Empty while the file is missing or holds no number yet, so it can be polled while the child is
// still starting up.
std::optional<DWORD> read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  DWORD pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

// Ended, or never there. A handle that cannot be opened any more means the
// process object is gone.
bool becomes_gone(DWORD pid) {
  // SYNCHRONIZE is the one right that waiting needs.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  // A killed process may take a moment to end, hence the ten seconds.
  const bool gone = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

// The argument lines of the echoing child, back as a list.
std::vector<std::string> echoed(const std::string& out) {
  std::vector<std::string> args;
  size_t pos = 0;
  // Reads by length and not by line, so a text may itself hold colons and newlines. For "3:a\nb\n"
  // the colon is at 1, the text is the three bytes from 2, and pos becomes 1 + 1 + 3 + 1 = 6, the
  // end of the input.
  while (pos < out.size()) {
    const size_t colon = out.find(':', pos);
    const size_t length = std::stoul(out.substr(pos, colon - pos));
    args.push_back(out.substr(colon + 1, length));
    pos = colon + 1 + length + 1;
  }
  return args;
}

TEST(WindowsRunner, ReturnsExitCodesAndBothStreams) {
  struct Case {
    std::vector<std::string> args;
    uint32_t status;
    // The reverse of the order "fill" takes: {"fill", "3", "5"} means 3 bytes on standard error
    // and 5 on standard output, listed here as 5, 3.
    size_t out, err;
  };
  const Case cases[] = {
      {{"exit", "0"}, 0, 0, 0},
      {{"exit", "3"}, 3, 0, 0},
      {{"exit", "255"}, 255, 0, 0},
      {{"exit", "-1"}, 0xFFFFFFFFu, 0, 0},  // the system's codes are unsigned 32-bit values
      {{"fill", "3", "5"}, 0, 5, 3},
      {{"no-such-mode"}, 2, 0, 0},
  };
  for (const auto& c : cases) {
    const auto out = run_with_watchdog(child(c.args), deadline(60s));
    ASSERT_TRUE(out) << c.args[0] << ": " << out.error().to_string();
    EXPECT_EQ(out->status, c.status) << c.args[0];
    // The two streams use different letters, so a swap would show even where the sizes agree.
    EXPECT_EQ(out->std_out, std::string(c.out, 'o')) << c.args[0];
    EXPECT_EQ(out->std_err, std::string(c.err, 'e')) << c.args[0];
  }
}

TEST(WindowsRunner, CapturesLargeOutputOnBothPipesWithoutDeadlock) {
  // 64 MiB on standard output while standard error fills first: a reader
  // that waited on one pipe at a time would hang here.
  const auto out = run_with_watchdog(child({"fill", "4194304", "67108864"}), deadline(300s));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 0u);
  ASSERT_EQ(out->std_out.size(), 64u * 1024 * 1024);
  ASSERT_EQ(out->std_err.size(), 4u * 1024 * 1024);
  // The size alone would not reveal bytes that strayed over from the other stream.
  EXPECT_EQ(out->std_out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(out->std_err.find_first_not_of('e'), std::string::npos);
}

TEST(WindowsRunner, StopsReadingPastTheCaptureLimit) {
  ProcessLimits limits = deadline(60s);
  limits.max_capture = 100000;
  const auto out = run_with_watchdog(child({"fill", "0", "10000000"}), limits);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(out->limit_exceeded);
  // One byte past the limit is kept: 100000 + 1.
  EXPECT_EQ(out->std_out.size(), 100001u);
}

TEST(WindowsRunner, MissingProgramIsASpawnFailure) {
  ScratchDir dir;
  // A missing folder, a missing file in a folder that exists, a bare name that has to be searched
  // for, and no name at all.
  for (const std::string& program :
       {utf8_path(dir / "missing" / "morva-program.exe"), utf8_path(dir / "morva-program.exe"),
        std::string("morva-no-such-program"), std::string()}) {
    const auto out = run_with_watchdog(Command{program, {}, kCreateNoWindow, {}, {}, {}}, deadline(10s));
    ASSERT_FALSE(out) << program;
    EXPECT_EQ(out.error().kind, ProcessError::Kind::Spawn) << program;
    const std::string text = out.error().to_string();
    EXPECT_TRUE(text.starts_with("spawn failed: ")) << text;
    // Error 2 is "file not found" and 3 is "path not found"; which one comes depends on how much
    // of the path exists.
    EXPECT_TRUE(text.ends_with("(os error 2)") || text.ends_with("(os error 3)")) << text;
  }
}

TEST(WindowsRunner, RefusesAnArgumentWithANulAndAProgramWithAQuote) {
  // The explicit length keeps the NUL inside the first argument, where a plain literal would end
  // at "a". The quote in the second command would close the quoted program name early and turn the
  // rest into separate text on the command line.
  const Command commands[] = {
      child({std::string("a\0b", 3)}),
      Command{"C:\\x\" \"C:\\windows\\system32\\cmd.exe", {}, kCreateNoWindow, {}, {}, {}},
  };
  for (const auto& command : commands) {
    const auto out = run_with_watchdog(command, deadline(10s));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ProcessError::Kind::Spawn);
    // Error 87 is the system's "invalid parameter".
    EXPECT_TRUE(out.error().to_string().ends_with("(os error 87)")) << out.error().to_string();
  }
}

TEST(WindowsRunner, EveryArgumentArrivesAsItWasGiven) {
  // What the child's C runtime reads back from the command line the runner
  // wrote: the documented rules for spaces, quotes and backslashes.
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      "new\nline",
      "say \"hi\"",
      "\"",
      "\"\"",
      "trailing\\",
      "trailing space\\",
      "C:\\Program Files\\Morva\\",
      "back\\\\slashes\\\\\"quoted\\\"",
      "\\\\server\\share",
      "a\\\\b c",
      "ends with two\\\\",
      "  ",
      "{0} $x 'single' %PATH% ^&|<>",
      "Ünïcødé 中文 😀",
  };
  // The leading "args" picks the child's echo mode and is not echoed itself.
  std::vector<std::string> command_args = {"args"};
  command_args.insert(command_args.end(), args.begin(), args.end());
  const auto out = run_with_watchdog(child(command_args), deadline(60s));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->status, 0u) << out->std_err;
  // Comparing whole lists also catches an argument that was dropped, such as the empty one, or
  // split in two.
  EXPECT_EQ(echoed(out->std_out), args);
}

TEST(WindowsRunner, PassesEnvironmentOnTopOfTheManagers) {
  // Set in the test's own process, whose environment the child is expected to inherit.
  SetEnvironmentVariableW(L"MORVA_TEST_INHERITED", L"kept");
  SetEnvironmentVariableW(L"MORVA_SPARKLE_ENABLED", L"true");
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> removed;
    std::string name, value;
  };
  const Case cases[] = {
      {{}, {}, "MORVA_TEST_INHERITED", "kept"},
      {{{"MORVA_SPARKLE_ENABLED", "false"}}, {}, "MORVA_SPARKLE_ENABLED", "false"},
      // Names are the same whatever their letter case.
      {{{"morva_sparkle_enabled", "false"}}, {}, "MORVA_SPARKLE_ENABLED", "false"},
      {{}, {"Morva_Sparkle_Enabled"}, "MORVA_SPARKLE_ENABLED", "<none>"},
      {{{"MORVA_NEW", "Ünï"}}, {}, "MORVA_NEW", "Ünï"},
  };
  for (const auto& c : cases) {
    Command command = child({"env", c.name});
    command.env = c.env;
    command.env_removed = c.removed;
    const auto out = run_with_watchdog(command, deadline(30s));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->std_out, c.value + "\n") << c.name;
  }
  // The variables belong to the whole test process, so they are removed again for the tests that
  // follow.
  SetEnvironmentVariableW(L"MORVA_TEST_INHERITED", nullptr);
  SetEnvironmentVariableW(L"MORVA_SPARKLE_ENABLED", nullptr);
}

// A child that starts a long sleep (the grandchild) and records its pid.
struct Tree {
  // The order of the members matters: pid_file is built from dir, and both commands are built from
  // pid_file.
  ScratchDir dir;
  std::filesystem::path pid_file = dir / "grandchild.pid";
  Command waiting = child({"grandchild", utf8_path(pid_file)});
  // The child exits at once; the grandchild keeps its output open.
  Command orphaning = child({"orphan", utf8_path(pid_file)});
  // True until the pid can be read. The function holds a pointer to this Tree, so the Tree must
  // stay in place and outlive the clock that uses it; the tests declare it first.
  std::function<bool()> until_started() {
    return [this] { return !read_pid(pid_file); };
  }
};

TEST(WindowsRunner, TotalDeadlineKillsTheWholeTree) {
  // In the second round the child itself exits at once. The run still lasts until the deadline,
  // because the grandchild holds the inherited output open.
  for (const bool orphan : {false, true}) {
    Tree tree;
    // The hold is tied to the pid file because a deadline that struck before the grandchild
    // started would leave nothing to check.
    FakeClock clock({.pass_step = 1s, .hold = tree.until_started()});
    const auto out = run_with_watchdog(orphan ? tree.orphaning : tree.waiting, deadline(45s), nullptr, clock);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ProcessError::Kind::Timeout);
    EXPECT_EQ(out.error().to_string(), "process exceeded total deadline");
    const auto grandchild = read_pid(tree.pid_file);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(becomes_gone(*grandchild)) << (orphan ? "orphaned" : "waited for");
  }
}

TEST(WindowsRunner, WhatAChildThatEndedByItselfLeftRunningRunsOn) {
  // As on POSIX: only a kill ends the tree, not the child's own exit.
  Tree tree;
  // No clock is passed, so this runs in real time. The child ends within it, and the sleeper does
  // not share its output, so nothing keeps the run waiting.
  const auto out = run_with_watchdog(child({"detach", utf8_path(tree.pid_file)}), deadline(60s));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 0u);
  const auto grandchild = read_pid(tree.pid_file);
  ASSERT_TRUE(grandchild);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, *grandchild);
  ASSERT_TRUE(process);
  // A timeout is the wanted answer here: after 200 ms the sleeper is still running.
  EXPECT_EQ(WaitForSingleObject(process, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  // Nothing else ends the sleeper, which would otherwise stay for its full ten minutes.
  TerminateProcess(process, 1);
  CloseHandle(process);
}

TEST(WindowsRunner, StallKillsTheWholeTree) {
  Tree tree;
  FakeClock clock({.pass_step = 1s, .hold = tree.until_started()});
  // The probe reports 42 each time, so no progress is ever seen, and the stall limit of 120 s is
  // reached long before the total of 7200 s.
  const auto out = run_with_progress_watchdog(
      tree.waiting, ProcessLimits{120s, 7200s}, nullptr, [] { return uint64_t{42}; }, nullptr, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().timeout, TimeoutKind::Stall);
  const auto grandchild = read_pid(tree.pid_file);
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(becomes_gone(*grandchild));
}

TEST(WindowsRunner, CancelKillsTheWholeTree) {
  Tree tree;
  std::atomic<bool> cancel{false};
  int reads = 0;
  const auto probe = [&] {
    // Counts only the calls that find the pid, and cancels on the third of them. By then the
    // grandchild is known to exist, so its end can be checked.
    if (read_pid(tree.pid_file) && ++reads > 2) cancel = true;
    return uint64_t{0};
  };
  // No hold is needed, since the probe does not cancel before the pid file is there.
  FakeClock clock({.pass_step = 10ms});
  const auto out =
      run_with_progress_watchdog(tree.waiting, ProcessLimits{std::nullopt, 3600s}, &cancel, probe, nullptr, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ProcessError::Kind::Cancelled);
  // The pid can be read without a check: the cancellation came from a probe that had already read
  // it.
  EXPECT_TRUE(becomes_gone(*read_pid(tree.pid_file)));
}

TEST(WindowsRunner, FlagRaisedBeforeTheStartCancelsInTheFirstPass) {
  std::atomic<bool> cancel{true};
  FakeClock clock({.pass_step = 50ms});
  const auto out = run_with_watchdog(child({"sleep", "600000"}), deadline(3600s), &cancel, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ProcessError::Kind::Cancelled);
  // No pass of the clock went by, so the flag was seen before any waiting.
  EXPECT_EQ(clock.passes(), 0);
}

TEST(WindowsLiveness, AChildLetGoRunsOnAndAnExitReportsItsCode) {
  FakeClock clock({.pass_step = 50ms});
  DWORD pid = 0;
  {
    auto outcome = spawn_and_watch_liveness(child({"sleep", "600000"}), 3s, clock);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    ASSERT_EQ(outcome->kind, LivenessOutcome::Kind::Running);
    // Copied out because the child object goes away with outcome at the end of this block.
    pid = outcome->child->pid();
  }
  // Let go, the program is the caller's: closing the runner's handles
  // (its job among them) does not end it.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_TRUE(process);
  // Still running after 200 ms, although the runner's object for it is gone.
  EXPECT_EQ(WaitForSingleObject(process, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(process, 1);
  CloseHandle(process);

  // The counterpart: the same sleeper, but ended through the object while that is still held.
  auto killed = spawn_and_watch_liveness(child({"sleep", "600000"}), 3s, clock);
  ASSERT_TRUE(killed);
  ASSERT_EQ(killed->kind, LivenessOutcome::Kind::Running);
  const DWORD killed_pid = killed->child->pid();
  killed->child->kill_tree();
  EXPECT_TRUE(becomes_gone(killed_pid));

  // Output beyond what a pipe holds goes nowhere and does not block.
  const auto exited = spawn_and_watch_liveness(child({"fill", "1000000", "1000000"}), 60s);
  ASSERT_TRUE(exited);
  ASSERT_EQ(exited->kind, LivenessOutcome::Kind::Exited);
  EXPECT_EQ(exited->exit_code, 0);
  const auto coded = spawn_and_watch_liveness(child({"exit", "7"}), 60s);
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->exit_code, 7);
}

TEST(WindowsPaths, CompareAsTheSystemDoes) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "Morva Dir" / "Sub");
  const std::string real = utf8_path(dir / "Morva Dir");
  std::string lower = real;
  // Works byte by byte on UTF-8. The cast matters because std::tolower is undefined for the
  // negative values a plain char can have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(paths_equal(real, lower));
  EXPECT_TRUE(paths_equal(real + "\\", real));
  // Letter case and the kind of slash differ at once, and neither may matter.
  EXPECT_TRUE(path_is_within(lower + "/sub/x.exe", real));
  // "Morva Dir2" begins with the same text as "Morva Dir" but is its neighbour, so a bare prefix
  // comparison would wrongly accept it.
  EXPECT_FALSE(path_is_within(real + "2\\x.exe", real));
  // The expected form has backslashes, lower case and no separator at the end, even for a path
  // that need not exist.
  EXPECT_EQ(canonical_path("C:/Apps/Morva-missing/"), "c:\\apps\\morva-missing");
  // Lower case has to reach beyond ASCII, to accented Latin and Greek letters.
  EXPECT_EQ(canonical_path("C:\\ÄPPS\\ΜΟΡΒΑ-missing"), "c:\\äpps\\μορβα-missing");
  // The long form of a network path is brought back to the usual one: "\\?\UNC\" becomes "\\".
  EXPECT_EQ(canonical_path("\\\\?\\UNC\\Server\\Share\\Dir"), "\\\\server\\share\\dir");
  // An empty path equals nothing, not even another empty one.
  EXPECT_FALSE(paths_equal("", ""));
}

}  // namespace
}  // namespace morva_engine
