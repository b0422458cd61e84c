#include "engines/common/process.hpp"

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_engine {
namespace {

using namespace std::chrono_literals;
using morva::FakeClock;
using morva::testing::ScratchDir;

Command shell(const std::string& script) { return Command{"/bin/sh", {"-c", script}, kCreateNoWindow, {}, {}, {}}; }

ProcessLimits deadline(std::chrono::milliseconds total) { return ProcessLimits{std::nullopt, total}; }

std::optional<int> read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  int pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

// Gone, or a zombie that nobody has reaped yet (it runs no more).
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// Killing is asynchronous for processes that are not our children.
bool becomes_gone(int pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Runner, ReturnsExitCodesAndBothStreams) {
  struct Case {
    std::string script;
    uint32_t status;
    std::string out, err;
  };
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"printf out; printf err >&2; exit 3", 3, "out", "err"},
      {"exit 255", 255, "", ""},
      {"kill -9 $$", 128 + 9, "", ""},  // a signal is not an error here
  };
  for (const auto& c : cases) {
    const auto out = run_with_watchdog(shell(c.script), deadline(60s));
    ASSERT_TRUE(out) << c.script << ": " << out.error().to_string();
    EXPECT_EQ(out->status, c.status) << c.script;
    EXPECT_EQ(out->std_out, c.out) << c.script;
    EXPECT_EQ(out->std_err, c.err) << c.script;
  }
}

TEST(Runner, CapturesLargeOutputOnBothPipesWithoutDeadlock) {
  // 64 MiB on standard output while standard error fills first: a reader
  // that waited on one pipe at a time would hang here.
  const auto out = run_with_watchdog(
      shell("head -c 4194304 /dev/zero | tr '\\0' e >&2; head -c 67108864 /dev/zero | tr '\\0' o"), deadline(120s));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 0u);
  ASSERT_EQ(out->std_out.size(), 64u * 1024 * 1024);
  ASSERT_EQ(out->std_err.size(), 4u * 1024 * 1024);
  EXPECT_EQ(out->std_out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(out->std_err.find_first_not_of('e'), std::string::npos);
}

TEST(Runner, MissingProgramIsASpawnFailure) {
  for (const std::string program : {"/nonexistent/morva-program", "morva-no-such-program", ""}) {
    const auto out = run_with_watchdog(Command{program, {}, kCreateNoWindow, {}, {}, {}}, deadline(10s));
    ASSERT_FALSE(out) << program;
    EXPECT_EQ(out.error().to_string(), "spawn failed: No such file or directory (os error 2)") << program;
  }
}

TEST(Runner, RefusesAnArgumentWithANulByte) {
  const Command command{"/bin/echo", {std::string("a\0b", 3)}, kCreateNoWindow, {}, {}, {}};
  const auto out = run_with_watchdog(command, deadline(10s));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "spawn failed: Invalid argument (os error 22)");
}

TEST(Runner, PassesEnvironmentOnTopOfTheManagers) {
  morva::testing::EnvOverride env;
  env.set("MORVA_TEST_INHERITED", "kept").set("MORVA_SPARKLE_ENABLED", "true");
  Command command = shell("printf '%s %s' \"$MORVA_TEST_INHERITED\" \"$MORVA_SPARKLE_ENABLED\"");
  command.env = {{"MORVA_SPARKLE_ENABLED", "false"}};
  const auto out = run_with_watchdog(command, deadline(10s));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->std_out, "kept false");

  command.env.clear();
  command.env_removed = {"MORVA_SPARKLE_ENABLED"};
  const auto removed = run_with_watchdog(command, deadline(10s));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->std_out, "kept ");
}

TEST(Runner, StandardInputBytesReachTheChildAndEndThere) {
  // More than a pipe holds: the bytes go out while the output comes in.
  std::string input;
  for (int i = 0; input.size() < 600'000; ++i) input += std::to_string(i) + "\n";
  Command cat = shell("cat; echo end");
  cat.std_in = input;
  auto out = run_with_watchdog(cat, deadline(30s));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 0u);
  EXPECT_EQ(out->std_out, input + "end\n");

  // Nothing to write: the input is closed at once.
  Command empty = shell("wc -c");
  empty.std_in = "";
  out = run_with_watchdog(empty, deadline(30s));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->std_out, "0\n");

  // A child that never reads its input ends as it would; the manager takes
  // no SIGPIPE for the bytes nobody read.
  for (const std::string script : {"exit 3", "exec 0<&-; exit 4"}) {
    Command ignores = shell(script);
    ignores.std_in = std::string(1 << 20, 'x');
    out = run_with_watchdog(ignores, deadline(30s));
    ASSERT_TRUE(out) << script << ": " << out.error().to_string();
    EXPECT_EQ(out->status, script == "exit 3" ? 3u : 4u);
  }
}

TEST(Runner, ChildDoesNotInheritIgnoredSignals) {
  // A manager that ignores SIGPIPE must not hand that on to its children.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const auto out =
      run_with_watchdog(Command{"/bin/cat", {"/proc/self/status"}, kCreateNoWindow, {}, {}, {}}, deadline(30s));
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(out);
  const size_t at = out->std_out.find("SigIgn:");
  ASSERT_NE(at, std::string::npos);
  const uint64_t ignored = std::stoull(out->std_out.substr(at + 7), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t{1} << (SIGPIPE - 1)), 0u);
}

// A shell that starts a long sleep in the background (the grandchild),
// records its pid and waits for it.
struct Tree {
  ScratchDir dir;
  std::filesystem::path pid_file = dir / "grandchild.pid";
  Command command = shell("sleep 300 & echo $! > '" + pid_file.string() + "'; wait");
  // The child ends at once; the grandchild keeps its output open.
  Command orphaning = shell("sleep 300 & echo $! > '" + pid_file.string() + "'");
  // Holds the clock until the grandchild exists.
  std::function<bool()> until_started() {
    return [this] { return !read_pid(pid_file); };
  }
};

TEST(Runner, TotalDeadlineKillsTheWholeTree) {
  for (const bool orphan : {false, true}) {
    Tree tree;
    FakeClock clock({.pass_step = 1s, .hold = tree.until_started()});
    const auto out = run_with_watchdog(orphan ? tree.orphaning : tree.command, deadline(45s), nullptr, clock);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ProcessError::Kind::Timeout);
    EXPECT_EQ(out.error().timeout, TimeoutKind::Total);
    EXPECT_EQ(out.error().to_string(), "process exceeded total deadline");
    const auto grandchild = read_pid(tree.pid_file);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(becomes_gone(*grandchild)) << (orphan ? "orphaned" : "waited for");
  }
}

TEST(Runner, WhatAChildThatEndedByItselfLeftRunningRunsOn) {
  // Only a kill ends the tree, not the child's own exit.
  Tree tree;
  const auto out = run_with_watchdog(
      shell("sleep 300 </dev/null >/dev/null 2>&1 & echo $! > '" + tree.pid_file.string() + "'"), deadline(60s));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 0u);
  const auto grandchild = read_pid(tree.pid_file);
  ASSERT_TRUE(grandchild);
  EXPECT_FALSE(process_gone(*grandchild));
  kill(*grandchild, SIGKILL);
}

TEST(Runner, StallKillsTheWholeTree) {
  Tree tree;
  FakeClock clock({.pass_step = 1s, .hold = tree.until_started()});
  const auto out = run_with_progress_watchdog(
      tree.command, ProcessLimits{120s, 7200s}, nullptr, [] { return uint64_t{42}; }, nullptr, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().timeout, TimeoutKind::Stall);
  EXPECT_EQ(out.error().to_string(), "process made no progress within stall timeout");
  const auto grandchild = read_pid(tree.pid_file);
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(becomes_gone(*grandchild));
}

TEST(Runner, CancelKillsTheWholeTree) {
  Tree tree;
  std::atomic<bool> cancel{false};
  // The probe raises the flag once the grandchild exists, as another
  // thread would.
  int reads = 0;
  const auto probe = [&] {
    if (read_pid(tree.pid_file) && ++reads > 2) cancel = true;
    return uint64_t{0};
  };
  FakeClock clock({.pass_step = 10ms});
  const auto out =
      run_with_progress_watchdog(tree.command, ProcessLimits{std::nullopt, 3600s}, &cancel, probe, nullptr, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ProcessError::Kind::Cancelled);
  EXPECT_EQ(out.error().to_string(), "process cancelled");
  EXPECT_TRUE(becomes_gone(*read_pid(tree.pid_file)));
}

TEST(Runner, FlagRaisedBeforeTheStartCancelsInTheFirstPass) {
  std::atomic<bool> cancel{true};
  FakeClock clock({.pass_step = 50ms});
  const auto out = run_with_watchdog(shell("sleep 300"), deadline(3600s), &cancel, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ProcessError::Kind::Cancelled);
  EXPECT_EQ(clock.passes(), 0);
}

TEST(Runner, ProbeThatGrowsKeepsTheStallTimerAtBayUntilTheDeadline) {
  // One byte more every pass: no stall, so the total deadline ends it.
  uint64_t value = 0;
  std::vector<uint64_t> reported;
  FakeClock clock({.pass_step = 1s});
  const auto out = run_with_progress_watchdog(
      shell("sleep 300"), ProcessLimits{120s, 300s}, nullptr, [&] { return value++; },
      [&](uint64_t v) { reported.push_back(v); }, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().timeout, TimeoutKind::Total);
  ASSERT_GE(reported.size(), 3u);
  // The start reports a second reading; later only values above the best.
  EXPECT_EQ(reported[0], 1u);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);
}

TEST(Runner, ProbeThatDropsIsNoProgress) {
  // Grows once, then falls back (a truncated partial file): the stall
  // timer counts from the growth.
  const uint64_t values[] = {10, 10, 20, 5, 5, 5};
  size_t i = 0;
  std::vector<uint64_t> reported;
  FakeClock clock({.pass_step = 1s});
  const auto out = run_with_progress_watchdog(
      shell("sleep 300"), ProcessLimits{3s, 7200s}, nullptr,
      [&] { return values[std::min(i++, std::size(values) - 1)]; }, [&](uint64_t v) { reported.push_back(v); }, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().timeout, TimeoutKind::Stall);
  EXPECT_EQ(reported, (std::vector<uint64_t>{10, 20}));
}

TEST(Runner, StallTimeoutWithoutProbeHasNoEffect) {
  FakeClock clock({.pass_step = 1s});
  const auto out = run_with_watchdog(shell("sleep 0.2; exit 4"), ProcessLimits{1ms, 3600s}, nullptr, clock);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 4u);
}

TEST(Runner, OutputOfAnExitedChildIsReadToItsEnd) {
  // The child ends at once; what it wrote must all be there.
  const auto out = run_with_watchdog(shell("head -c 300000 /dev/zero | tr '\\0' a"), deadline(30s));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->std_out.size(), 300000u);
}

TEST(Liveness, ReportsAChildThatKeepsRunning) {
  FakeClock clock({.pass_step = 50ms});
  auto outcome = spawn_and_watch_liveness(shell("sleep 300"), 3s, clock);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->kind, LivenessOutcome::Kind::Running);
  ASSERT_TRUE(outcome->child);
  const int pid = static_cast<int>(outcome->child->pid());
  EXPECT_FALSE(process_gone(pid));
  EXPECT_GE(clock.passes(), 60);  // 3 s of 50 ms passes
  outcome->child->kill_tree();
  EXPECT_TRUE(process_gone(pid));
}

TEST(Liveness, ReportsAnExitWithItsCodeOrSignal) {
  struct Case {
    std::string script;
    std::optional<int32_t> code;
    std::string text;
  };
  const Case cases[] = {{"exit 7", 7, "7"}, {"exit 0", 0, "0"}, {"kill -9 $$", std::nullopt, "signal"}};
  for (const auto& c : cases) {
    const auto outcome = spawn_and_watch_liveness(shell(c.script), 30s);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, LivenessOutcome::Kind::Exited) << c.script;
    EXPECT_EQ(outcome->exit_code, c.code) << c.script;
    EXPECT_EQ(exit_code_text(outcome->exit_code), c.text);
  }
}

TEST(Liveness, DiscardsOutputAndFailsToStartAMissingProgram) {
  // A child writing much more than a pipe holds still runs to its end.
  const auto noisy = spawn_and_watch_liveness(shell("head -c 1000000 /dev/zero; exit 5"), 30s);
  ASSERT_TRUE(noisy);
  EXPECT_EQ(noisy->exit_code, 5);

  const auto missing = spawn_and_watch_liveness(Command{"/nonexistent/app", {}, kCreateNoWindow, {}, {}, {}}, 3s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "spawn failed: No such file or directory (os error 2)");
}

TEST(Liveness, AChildLetGoIsReapedWhenItEnds) {
  FakeClock clock({.pass_step = 1s});
  int pid = 0;
  {
    auto outcome = spawn_and_watch_liveness(shell("sleep 0.3"), 3s, clock);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, LivenessOutcome::Kind::Running);
    pid = static_cast<int>(outcome->child->pid());
  }
  // No zombie is left behind once it has ended.
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = !std::filesystem::exists("/proc/" + std::to_string(pid));
    if (!reaped) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reaped);
}

TEST(WindowsCommandLine, QuotesArgumentsAsProgramsReadThemBack) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // the closing quote's backslash doubled
      {"a\\b", "a\\b"},                                      // backslashes alone are plain
      {"a\\\"b", "\"a\\\\\\\"b\""},                          // one before a quote: three
      {"{0} $x %PATH%", "\"{0} $x %PATH%\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_argument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(windows_command_line("C:\\Program Files\\x.exe", {"-a", "b c"}), "\"C:\\Program Files\\x.exe\" -a \"b c\"");
}

TEST(ProcessError, DisplayTexts) {
  EXPECT_EQ(ProcessError::spawn("x (os error 2)").to_string(), "spawn failed: x (os error 2)");
  EXPECT_EQ(ProcessError::wait("y (os error 10)").to_string(), "wait failed: y (os error 10)");
  EXPECT_EQ(fmt_process_error(ProcessError::timed_out(TimeoutKind::Stall)),
            "process made no progress within stall timeout");
  EXPECT_EQ(to_string(TimeoutKind::Total), "Total");
  EXPECT_EQ(to_string(TimeoutKind::Stall), "Stall");
}

TEST(Paths, CanonicalFormsOfWindowsPaths) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:/Apps/Morva/", "c:\\apps\\morva"},
      {"\\\\?\\UNC\\Server\\Share\\Dir", "\\\\server\\share\\dir"},
      {"\\\\?\\C:\\Program Files\\Morva\\\\", "c:\\program files\\morva"},
      {"C:\\ÄPPS\\ΜΟΡΒΑ", "c:\\äpps\\μορβα"},
      {"C:\\İ", "c:\\i\xCC\x87"},
      {std::string("C:\\a\xFFz"), "c:\\a\xEF\xBF\xBDz"},  // invalid UTF-8 becomes U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_path(c.in), c.out) << c.in;
}

TEST(Paths, EqualityAndContainment) {
  EXPECT_FALSE(paths_equal("", ""));
  EXPECT_TRUE(paths_equal("C:/Apps/Morva/", "c:\\APPS\\morva"));
  EXPECT_FALSE(paths_equal("C:\\Apps\\Morva", "C:\\Apps\\Morva2"));

  struct Case {
    std::string path, root;
    bool within;
  };
  const Case cases[] = {
      {"c:\\apps\\morva\\x.exe", "C:\\Apps\\Morva\\", true},
      {"C:\\Apps\\Morva", "c:\\apps\\morva", true},
      {"c:\\apps\\morva2", "c:\\apps\\morva", false},
      {"c:\\apps", "c:\\apps\\morva", false},
      {"c:\\apps\\morva\\x", "", false},
      {"", "c:\\apps", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

TEST(Paths, ResolvesLinksOfHostPaths) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "Real" / "Sub");
  std::filesystem::create_directory_symlink(dir / "Real", dir / "link");
  EXPECT_TRUE(paths_equal((dir / "link").string(), (dir / "Real").string()));
  EXPECT_TRUE(path_is_within((dir / "link" / "Sub").string(), (dir / "Real").string()));
  EXPECT_TRUE(path_is_within((dir / "Real" / "Sub").string(), dir.path().string() + "/"));
}

TEST(Paths, HostPathsKeepTheirLetterCase) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "Morva");
  std::filesystem::create_directories(dir / "morva");
  EXPECT_FALSE(paths_equal((dir / "Morva").string(), (dir / "morva").string()));
  EXPECT_FALSE(path_is_within((dir / "Morva" / "x").string(), (dir / "morva").string()));
  EXPECT_FALSE(paths_equal("/opt/Morva-missing", "/opt/morva-missing"));
  EXPECT_TRUE(paths_equal("/opt/Morva-missing/", "/opt/Morva-missing"));
  EXPECT_FALSE(paths_equal("/opt/morva", "C:\\opt\\morva"));
}

TEST(Curl, LocatedUnderTheSystemFolderWhenItIsThere) {
  ScratchDir dir;
  morva::testing::EnvOverride env;
  env.unset("SystemRoot").unset("WINDIR");
  EXPECT_EQ(curl_exe_path(), "curl");

  morva::testing::write_file(dir / "win" / "System32" / "curl.exe", "");
  env.set("WINDIR", (dir / "win").string());
  EXPECT_EQ(curl_exe_path(), (dir / "win" / "System32" / "curl.exe").string());
  // SystemRoot comes first, even when it has no curl.
  env.set("SystemRoot", (dir / "empty").string());
  EXPECT_EQ(curl_exe_path(), "curl");
}

TEST(Urls, HostPart) {
  struct Case {
    std::string url, host;
  };
  const Case cases[] = {
      {"https://mirror.example.com/latest/manifest", "mirror.example.com"},
      {"http://user@host:8080/x", "user@host:8080"},
      // A password never reaches a message.
      {"https://user:secret@host.example/x", "user@host.example"},
      {"https://:secret@host.example/x", "host.example"},
      {"https://host.example", "host.example"},
      {"no scheme here/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace morva_engine
