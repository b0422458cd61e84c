// The command-line harness as a black box: calls in on standard input,
// answers out on standard output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/win/portable/portable.hpp"
#include "platform/shell_registrations.hpp"
#include "src/app/store/settings.hpp"
#include "src/commands/host.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"

// Both ways of starting the program pass this environment on. Changes a test makes through
// `home.env()` therefore reach the program if they are made before it is spawned.
extern char** environ;

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::read_file;
using testing::write_file;

// What one finished run left behind. The status stays -1 when the program could not be started or
// did not exit by itself, for instance when a signal ended it.
struct InvokeRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `input` on its standard input.
InvokeRun run_invoke(const IsolatedHome& home, const std::string& input, std::vector<std::string> args) {
  // Plain files serve as the three streams, so neither side can block on a full pipe and the
  // parent can simply wait for the exit. The names are fixed per home folder, hence runs in one
  // home must follow each other.
  const auto in = home.root() / "invoke.in";
  const auto out = home.root() / "invoke.out";
  const auto err = home.root() / "invoke.err";
  write_file(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // O_TRUNC clears the output of an earlier run in the same home, which would otherwise show
  // through behind a shorter one.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // By convention the first argument is the program itself. It has to be inserted before the
  // pointers below are taken, because the insertion moves the strings.
  args.insert(args.begin(), testing::built::invoke);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // posix_spawn takes the argument list without a length and needs the null pointer at its end.
  argv.push_back(nullptr);
  pid_t pid = 0;
  InvokeRun run;
  const int spawned = posix_spawn(&pid, testing::built::invoke, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and does not set a pid, so there is no child to wait for.
  if (spawned != 0) return run;
  int status = 0;
  // The output files are complete only once the program has ended, so they are read after this
  // wait.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// The program kept running between calls, so that a call can use what an
// earlier one answered.
class InvokeSession {
 public:
  // Starts the program with a pipe in each direction and keeps the parent's ends as streams. If
  // the pipes cannot be made, the streams stay null and call() answers null.
  InvokeSession(const IsolatedHome& home, std::vector<std::string> args) : err_(home.root() / "session.err") {
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the program. If it inherited the write end of
    // its own input, it would not see end of file when the session closes that pipe. The
    // duplicates made for descriptors 0 and 1 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), testing::built::invoke);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A pid of 0 tells the destructor that there is nothing to wait for.
    if (posix_spawn(&pid_, testing::built::invoke, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above, so reading reports end of file once the program is
    // gone instead of waiting forever.
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~InvokeSession() {
    // Closing the program's input comes first: end of file is what lets it finish, and the wait
    // below would hang without it.
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // One call and its answer, {"ok": …} or {"err": …}.
  json::Json call(std::string_view command, const json::Json& args) {
    json::Json line = json::Json::object();
    line["cmd"] = std::string(command);
    line["args"] = args;
    const std::string text = json::compact(line) + "\n";
    // The flush is needed because the stream is buffered. Without it the line would stay here
    // while the read below waits for an answer to a call that was not sent.
    if (!to_ || std::fputs(text.c_str(), to_) < 0 || std::fflush(to_) != 0) return nullptr;
    std::string answer;
    // Reads up to the newline that ends an answer, or to end of file if the program has stopped,
    // so each call has to be answered by exactly one line.
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) answer += static_cast<char>(c);
    auto parsed = json::parse(answer);
    // An answer that is not JSON comes back as a string together with the program's error output,
    // which then appears in the message of the failing check.
    return parsed ? *parsed : json::Json(answer + " / " + read_file(err_));
  }

 private:
  std::filesystem::path err_;
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// A retried purge of the user data, confirmed with a fresh uninstall token.
json::Json confirmed_purge(InvokeSession& session) {
  // A new token for each purge, armed in the same running program that is about to use it.
  const json::Json token = session.call("arm_destructive", {{"kind", "uninstall"}});
  EXPECT_TRUE(token.contains("ok") && token["ok"].is_string()) << token;
  // The purge is asked for twice, as an action and by its own flag, and also needs the
  // confirmation and the token.
  return session.call("retry_ancillary", {{"request", {{"actions", {"purge_user_data"}}, {"purgeUserData", true}}},
                                          {"confirm", true},
                                          {"token", token.value("ok", json::Json())}});
}

// Four lines give three answers: the blank line is skipped, a call may leave out `args`, and an
// unknown command is answered with an error while the program still exits with 0.
TEST(InvokeProgramTest, AnswersEachCallOnALineOfItsOwn) {
  IsolatedHome home;
  const std::string arch(host_architecture_name(detect_host_arch()));
  const InvokeRun run = run_invoke(home,
                                   "{\"cmd\":\"get_host_architecture\",\"args\":{}}\n"
                                   "\n"
                                   "{\"cmd\":\"get_host_architecture\"}\n"
                                   "{\"cmd\":\"get_setting\",\"args\":{}}\n",
                                   {"--data-dir", home.data_dir().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"ok\":\"" + arch + "\"}\n{\"ok\":\"" + arch + "\"}\n{\"err\":\"Command get_setting not found\"}\n");
}

// A malformed line or data folder ends the program with status 2, unlike a failing command. The
// line number in the message counts from 1.
TEST(InvokeProgramTest, RefusesALineThatIsNotACallAndAnUnusableDataFolder) {
  IsolatedHome home;
  const InvokeRun bad_line = run_invoke(home, "{\"cmd\":\"get_host_architecture\"}\n[1]\n", {});
  EXPECT_EQ(bad_line.status, 2);
  EXPECT_EQ(bad_line.out, "{\"ok\":\"" + std::string(host_architecture_name(detect_host_arch())) + "\"}\n")
      << "the calls before the bad line are answered";
  EXPECT_NE(bad_line.err.find("line 2: a call is a JSON object"), std::string::npos) << bad_line.err;

  const InvokeRun no_cmd = run_invoke(home, "{\"args\":{}}\n", {});
  EXPECT_EQ(no_cmd.status, 2);
  EXPECT_NE(no_cmd.err.find("line 1: \"cmd\" must be a string"), std::string::npos) << no_cmd.err;

  // The name has the required form, but the folder lies in the home folder and not in the
  // temporary one.
  const InvokeRun outside_temp =
      run_invoke(home, "", {"--data-dir", (home.home() / "morva-app-manager-smoke-x").string()});
  EXPECT_EQ(outside_temp.status, 2);
  EXPECT_NE(outside_temp.err.find("is not usable"), std::string::npos) << outside_temp.err;

  // The reverse case: the right place with a name of the wrong form.
  const InvokeRun badly_named = run_invoke(home, "", {"--data-dir", (home.temp() / "data").string()});
  EXPECT_EQ(badly_named.status, 2);
  EXPECT_NE(badly_named.err.find("must be named morva-app-manager-smoke-<id>"), std::string::npos) << badly_named.err;
}

TEST(InvokeProgramTest, ReadsChangesAndReportsTheConfigurationOfTheDataFolder) {
  IsolatedHome home;
  AppSettings changed = AppSettings::make_default();
  // The default is true, as the first answer below confirms, so a saved false can only come from
  // this change.
  changed.confirm_close = false;
  const std::string settings = json::compact(json::to_json(changed));
  const InvokeRun run = run_invoke(home,
                                   "{\"cmd\":\"get_settings\"}\n"
                                   "{\"cmd\":\"set_settings\",\"args\":{\"settings\":" +
                                       settings +
                                       "}}\n"
                                       "{\"cmd\":\"get_settings\"}\n"
                                       "{\"cmd\":\"set_settings\",\"args\":{\"settings\":1}}\n"
                                       "{\"cmd\":\"get_diagnostics\"}\n",
                                   {"--data-dir", home.data_dir().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json::Json> answers;
  // The output ends with a newline, which leaves an empty last piece to be skipped.
  for (std::string_view line : text::split(run.out, '\n'))
    if (!line.empty()) answers.push_back(*json::parse(line));
  // Fatal, because the answers are read by index from here on.
  ASSERT_EQ(answers.size(), 5u) << run.out;
  EXPECT_EQ(answers[0]["ok"]["confirmClose"], true);
  EXPECT_EQ(answers[1]["ok"]["confirmClose"], false);
  // Reading the settings back gives the same object that the change returned.
  EXPECT_EQ(answers[2]["ok"], answers[1]["ok"]);
  // A wrongly typed argument fails its own call and names the argument; the diagnostics call after
  // it is still answered.
  EXPECT_TRUE(answers[3]["err"].get<std::string>().starts_with(
      "invalid args `settings` for command `set_settings`: invalid type: integer `1`"))
      << answers[3];
  const json::Json& report = answers[4]["ok"];
  EXPECT_EQ(report["arch"], std::string(host_architecture_name(detect_host_arch())));
  EXPECT_TRUE(report["configHealth"].is_object()) << report;
  EXPECT_TRUE(report["logTail"].is_string());

  // The change reached the data folder's settings file.
  const auto saved = json::parse(read_file(home.data_dir() / "settings.json"));
  ASSERT_TRUE(saved) << read_file(home.data_dir() / "settings.json");
  EXPECT_EQ((*saved)["confirmClose"], false);
}

// The calls of the interface reach a shell without a window: a readiness
// answer for no page load is refused as stale, and an approved quit asks the
// shell to end the process, which the program logs and outlives.
TEST(InvokeProgramTest, DrivesTheInterfaceCallsThroughAHeadlessShell) {
  IsolatedHome home;
  const InvokeRun run = run_invoke(home,
                                   "{\"cmd\":\"frontend_ready\",\"args\":{\"lang\":\"en\",\"generation\":1,"
                                   "\"token\":\"t\"}}\n"
                                   "{\"cmd\":\"frontend_failed\",\"args\":{\"generation\":1,\"token\":\"t\"}}\n"
                                   "{\"cmd\":\"confirm_quit\"}\n"
                                   "{\"cmd\":\"get_host_architecture\"}\n",
                                   {"--data-dir", home.data_dir().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string arch(host_architecture_name(detect_host_arch()));
  // The architecture answer after the approved quit is the proof that the program went on reading
  // calls.
  EXPECT_EQ(run.out,
            "{\"err\":\"stale frontend readiness token\"}\n"
            "{\"err\":\"stale frontend failure token\"}\n"
            "{\"ok\":null}\n"
            "{\"ok\":\"" +
                arch + "\"}\n");
  // Both lines are log output on standard error, so they do not mix with the answers.
  EXPECT_NE(run.err.find("stale frontend ready rejected lang=en generation=1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("headless shell exit 0"), std::string::npos) << run.err;
}

// The follow-up steps of a portable copy run the system layer's own cleanup
// on the registrations an install leaves in the data folder and on the user
// data in the home folder.
TEST(InvokeProgramTest, RetriedCleanupRemovesTheRegistrationsAndPurgesTheUserData) {
  IsolatedHome home;
  // Leaves HOME as the variable that names the home folder whose user data is purged; the next
  // test takes away both.
  home.env().unset("USERPROFILE");
  namespace engine = morva_win_engine;
  const std::filesystem::path install = home.root() / "Apps" / "Morva";
  write_file(install / "Morva.exe", "MZ");
  engine::PortableHost host;
  // Registrations are written below the data folder, where the program started with the same
  // `--data-dir` looks for them.
  host.shell.folder = home.data_dir() / "shell";
  ASSERT_EQ(engine::create_start_menu_shortcut(install, host), true);
  ASSERT_EQ(engine::write_uninstall_entry(install, "26.1.0.0", 1, host), true);
  const std::filesystem::path shortcut = home.data_dir() / "shell" / "Start Menu" / "Programs" / "Morva.lnk";
  // Makes sure the shortcut was there, so that its absence later is the work of the cleanup.
  ASSERT_TRUE(std::filesystem::exists(shortcut));
  const std::filesystem::path user_data = home.home() / ".morva";
  write_file(user_data / "config.toml", "model = \"x\"\n");

  InvokeSession session(home, {"--data-dir", home.data_dir().string()});
  // Cleaning the registrations needs neither a confirmation nor a token, unlike the purge further
  // down.
  const json::Json cleaned = session.call("retry_ancillary", {{"request", {{"actions", {"cleanup_metadata"}}}}});
  ASSERT_TRUE(cleaned.contains("ok")) << cleaned;
  EXPECT_EQ(cleaned["ok"]["message"], "Portable metadata cleanup completed.");
  EXPECT_EQ(cleaned["ok"]["outcome"]["cleanup"], (json::Json{{"state", "ok"}, {"detail", nullptr}}));
  // An empty list means that no step is left to retry.
  EXPECT_EQ(cleaned["ok"]["outcome"]["recoveryActions"], json::Json::array());
  EXPECT_FALSE(std::filesystem::exists(shortcut));
  EXPECT_EQ(platform::read_uninstall_entry(host.shell, engine::kUninstallKeyName), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(user_data / "config.toml")) << "no purge without its confirmation";

  const json::Json purged = confirmed_purge(session);
  ASSERT_TRUE(purged.contains("ok")) << purged;
  EXPECT_EQ(purged["ok"]["message"], "用户数据已清除");
  EXPECT_EQ(purged["ok"]["outcome"]["cleanup"], (json::Json{{"state", "ok"}, {"detail", "user data purged"}}));
  EXPECT_FALSE(std::filesystem::exists(user_data));
  EXPECT_TRUE(std::filesystem::exists(install / "Morva.exe")) << "the copy itself is not the cleanup's";
}

// Without a home folder nothing can be purged: the step says so and stays
// to be retried.
TEST(InvokeProgramTest, APurgeWithoutAHomeFolderIsReportedForARetry) {
  IsolatedHome home;
  // Must come before the session starts, since the program receives its environment at that
  // moment.
  home.env().unset("USERPROFILE").unset("HOME");
  InvokeSession session(home, {"--data-dir", home.data_dir().string()});
  const json::Json purged = confirmed_purge(session);
  // The command itself succeeds; the failed step is reported inside the outcome.
  ASSERT_TRUE(purged.contains("ok")) << purged;
  const std::string no_home = "User data purge requested but home directory was not available.";
  EXPECT_EQ(purged["ok"]["message"], "清除用户数据仍失败: " + no_home);
  EXPECT_EQ(purged["ok"]["outcome"]["cleanup"], (json::Json{{"state", "failed"}, {"detail", no_home}}));
  EXPECT_EQ(purged["ok"]["outcome"]["warnings"], json::Json::array({no_home}));
  // The purge stays listed, so the interface can offer it again.
  EXPECT_EQ(purged["ok"]["outcome"]["recoveryActions"], json::Json::array({"purge_user_data"}));
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// With --startup-recovery the harness first finishes what an earlier run
// left: here an install journal whose completion was written but whose
// policy was not applied yet.
TEST(InvokeProgramTest, StartupRecoveryRunsBeforeTheCalls) {
  IsolatedHome home;
  // The file is named after the id stored inside it.
  const auto journal = home.data_dir() / "install-transactions" / "0f8fad5b-d9cb-469f-a165-70867728950e.json";
  // The step is already `completed`, but the policy change from false to true is still recorded,
  // and this is what recovery has left to do.
  write_file(journal, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"windows-portable",)"
                      R"("step":"completed","installPath":"/x","newPath":"/n","backupPath":"/b",)"
                      R"("hadPrevious":true,"selfUpdatePolicy":{"previousDisabled":false,)"
                      R"("requestedDisabled":true},"startedUnix":1,"updatedUnix":2})");
  const InvokeRun run = run_invoke(home,
                                   R"({"cmd":"get_settings"})"
                                   "\n",
                                   {"--startup-recovery"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The journal is removed once its policy has been applied, so a later start does not repeat it.
  EXPECT_FALSE(std::filesystem::exists(journal));
  // The first and only call already sees the new value, which shows that recovery finished before
  // any input was answered.
  EXPECT_NE(run.out.find(R"("disableMorvaSelfUpdates":true)"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace morva
