#include "engines/win/msix/msix_sideload.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/powershell/scripts.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/failing_random.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::PowerShellStandin;
using morva::testing::read_file;

// Goes into the probe and recovery scripts as $TargetMoniker, the exact package whose conflict is
// looked for.
constexpr const char* kMoniker = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";
constexpr const char* kActivity = "{0f8fad5b-d9cb-469f-a165-70867728950e}";
// Forty hexadecimal digits, the shortest file id that is accepted; the checks below refuse 39.
const std::string kFileId(40, 'a');

// ---- the cleanup thread's wait, held by the test ------------------------------------

// Stands in for the cleanup thread's sleep: records what it was asked to
// wait and blocks until the test opens it.
class CleanupGate {
 public:
  // The returned function holds the shared state by value, so a cleanup thread still inside it can
  // go on using the mutex after the gate object is gone.
  CleanupSleep sleeper() {
    return [state = state_](std::chrono::milliseconds wait) {
      std::unique_lock lock(state->mutex);
      state->asked.push_back(wait);
      state->changed.notify_all();
      // Gives up the lock while blocked, so asked() and open() can take it. If the gate was opened
      // before the thread arrived, the predicate makes the wait return at once.
      state->changed.wait(lock, [&] { return state->open; });
    };
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  std::vector<std::chrono::milliseconds> asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  // Releases a held thread when a test ends early; otherwise it would block for good.
  ~CleanupGate() { open(); }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::chrono::milliseconds> asked;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits for the cleanup thread (a real thread) to delete the file.
bool eventually_gone(const fs::path& path) {
  return morva::testing::eventually([&] { return !fs::exists(path); }, 5s, 1ms);
}

// ---- canned answers -------------------------------------------------------------------

Json stdout_answer(const Json& body) { return Json{{"stdout", morva::json::compact(body)}}; }

Json no_conflict() {
  return stdout_answer({{"active", false},
                        {"activityId", nullptr},
                        {"fileId", nullptr},
                        {"message", "No conflicting SYSTEM Windows Update deployment"}});
}

// The defaults describe a conflict that can be recovered from. Passing nullptr for an id gives
// JSON null, the form of an absent id.
Json conflict(Json activity_id = kActivity, Json file_id = kFileId) {
  return stdout_answer(
      {{"active", true},
       {"activityId", std::move(activity_id)},
       {"fileId", std::move(file_id)},
       {"message", "SYSTEM Windows Update owns an active stage operation for the exact target package"}});
}

Json launch(bool started, int exit_code, std::vector<std::string> creates, std::string error = "") {
  Json answer = stdout_answer({{"started", started}, {"exitCode", exit_code}, {"error", std::move(error)}});
  answer["recoverySignals"] = {{"create", std::move(creates)}};
  return answer;
}

// A refused deployment is a normal answer with success false and fallbackRecommended true; a run
// that fails is described with exitCode and stderr instead.
Json deployed(bool success) {
  if (success)
    return stdout_answer({{"success", true},
                          {"message", "Add-AppxPackage succeeded"},
                          {"fallbackRecommended", false},
                          {"rawError", nullptr},
                          {"installed", nullptr}});
  return stdout_answer({{"success", false},
                        {"message", "Deployment failed with HRESULT: 0x80073CF3"},
                        {"fallbackRecommended", true},
                        {"rawError", "Add-AppxPackage : Deployment failed with HRESULT: 0x80073CF3"},
                        {"installed", nullptr}});
}

class Sideload : public ::testing::Test {
 protected:
  IsolatedHome home;
  PowerShellStandin standin{home.root() / "ps"};
  fs::path temp = home.root() / "tmp";
  CleanupGate gate;

  void SetUp() override { fs::create_directories(temp); }

  // Points sideload_msix at this test's folder and gate. The clock stays null in tests that need
  // no fake time.
  SideloadEnvironment environment(morva::Clock* clock = nullptr) {
    SideloadEnvironment env;
    env.temp_dir = temp;
    env.cleanup_sleep = gate.sleeper();
    env.clock = clock;
    return env;
  }

  // The signal files in the temporary folder, by extension.
  std::set<std::string> signal_files() const {
    // Names are cut at their first dot: `morva-offline-appx-<digits>.recovery-done` gives
    // `recovery-done`. Without the random part, tests can compare against fixed names.
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("morva-offline-appx-")) out.insert(name.substr(name.find('.') + 1));
    }
    return out;
  }

  // Returns the first match in directory order, so it suits a test with a single recovery. Tests
  // also use it to see whether the recovery has reached a step.
  std::optional<fs::path> signal_file(const std::string& extension) const {
    for (const auto& entry : fs::directory_iterator(temp))
      if (entry.path().extension() == "." + extension) return entry.path();
    return std::nullopt;
  }

  // Kept in the order received, so comparing with a list shows which scripts ran and that nothing
  // followed.
  std::vector<std::string> scripts_run() const {
    std::vector<std::string> out;
    for (const auto& run : standin.received()) out.push_back(run.script);
    return out;
  }
};

// ---- the scenario table ---------------------------------------------------------------

TEST_F(Sideload, ScenarioTable) {
  // One row is one whole run: the answers for probe, launcher and deployment, then the hooks
  // called, the result and the files left behind. An unset launcher or deploy is an expectation
  // too, checked through the run counts.
  struct Case {
    std::string name;
    Json probe;
    std::optional<Json> launcher;  // none: the launcher must not run
    std::optional<std::string> before_deploy_error;
    std::optional<Json> deploy;  // none: the deployment must not run
    // Expected:
    std::vector<std::string> hooks;
    std::string error;  // a prefix of the error's display; "" for a report
    // Has to be set in rows that expect a report, because the loop calls value() on it there.
    std::optional<bool> success;
    bool restore = false;  // "restore" written, then deleted by the cleanup thread
    std::set<std::string> files_left;
  };
  const std::vector<std::string> started_done = {"recovery-started", "recovery-done"};
  // A probe that fails or prints no JSON counts as no conflict. A conflict whose activity id is
  // absent or malformed stops the run before the launcher. on_possible_mutation is called when the
  // recovery wrote recovery-started and then did not succeed; a successful release goes on to
  // before_deploy instead. No row keeps the started or timed-out file, while recovery-done stays
  // wherever it was written. After a successful release restore is written even if before_deploy
  // or the deployment then fails, as the services have to come back either way.
  const Case cases[] = {
      {"no conflict",
       no_conflict(),
       std::nullopt,
       std::nullopt,
       deployed(true),
       {"before_deploy"},
       "",
       true,
       false,
       {}},
      {"probe cannot run",
       Json{{"exitCode", 1}, {"stderr", "no event log"}},
       std::nullopt,
       std::nullopt,
       deployed(true),
       {"before_deploy"},
       "",
       true,
       false,
       {}},
      {"probe answers no JSON",
       Json{{"stdout", "WARNING: something"}},
       std::nullopt,
       std::nullopt,
       deployed(true),
       {"before_deploy"},
       "",
       true,
       false,
       {}},
      {"conflict without activity id",
       conflict(nullptr),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       "install error: SYSTEM AppX conflict had no activity id",
       std::nullopt,
       false,
       {}},
      {"conflict with a text that is no GUID",
       conflict("{not-a-guid}"),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       "install error: SYSTEM AppX conflict had an invalid activity id",
       std::nullopt,
       false,
       {}},
      {"prompt declined",
       conflict(),
       launch(false, -1, {}, "The operation was canceled by the user."),
       std::nullopt,
       std::nullopt,
       {},
       "install error: Windows Update owns this Morva deployment; administrator approval is required to release "
       "only that transaction. The verified local MSIX remains staged; retry and approve the prompt: The operation "
       "was canceled by the user.",
       std::nullopt,
       false,
       {}},
      {"released",
       conflict(),
       launch(true, 0, started_done),
       std::nullopt,
       deployed(true),
       {"before_deploy"},
       "",
       true,
       true,
       {"recovery-done", "restore"}},
      {"already completed meanwhile",
       conflict("0f8fad5bd9cb469fa16570867728950e", nullptr),
       launch(true, 0, started_done),
       std::nullopt,
       deployed(true),
       {"before_deploy"},
       "",
       true,
       true,
       {"recovery-done", "restore"}},
      {"recovery refused after it began",
       conflict(),
       launch(true, 1, started_done),
       std::nullopt,
       std::nullopt,
       {"mutation"},
       "install error: could not release the exact SYSTEM Windows Update deployment (exit 1)",
       std::nullopt,
       false,
       {"recovery-done"}},
      {"recovery killed by its deadline",
       conflict(),
       launch(true, 1, {"recovery-started", "recovery-timed-out"}),
       std::nullopt,
       std::nullopt,
       {"mutation"},
       "install error: could not release the exact SYSTEM Windows Update deployment (exit 1)",
       std::nullopt,
       false,
       {}},
      {"recovery could not write its start marker",
       conflict(),
       launch(true, 1, {}),
       std::nullopt,
       std::nullopt,
       {},
       "install error: could not release the exact SYSTEM Windows Update deployment (exit 1)",
       std::nullopt,
       false,
       {}},
      {"launcher fails before the recovery",
       conflict(),
       Json{{"exitCode", 1}, {"stderr", "Start-Process failed"}},
       std::nullopt,
       std::nullopt,
       {},
       "install error: run administrator-approved offline AppX recovery: powershell failed: Start-Process failed",
       std::nullopt,
       false,
       {}},
      {"launcher output unreadable after the recovery began",
       conflict(),
       Json{{"stdout", "{\"started\":true}"}, {"recoverySignals", {{"create", {"recovery-started"}}}}},
       std::nullopt,
       std::nullopt,
       {"mutation"},
       "install error: parse elevated AppX recovery result: missing field `exitCode`",
       std::nullopt,
       false,
       {}},
      {"before_deploy fails after the release",
       conflict(),
       launch(true, 0, started_done),
       "closing Morva failed",
       std::nullopt,
       {"before_deploy"},
       "io error: closing Morva failed",
       std::nullopt,
       true,
       {"recovery-done", "restore"}},
      {"deployment run fails after the release",
       conflict(),
       launch(true, 0, started_done),
       std::nullopt,
       Json{{"exitCode", 1}, {"stderr", "crashed"}},
       {"before_deploy"},
       "install error: run Add-AppxPackage: powershell failed: crashed",
       std::nullopt,
       true,
       {"recovery-done", "restore"}},
      {"deployment refused",
       no_conflict(),
       std::nullopt,
       std::nullopt,
       deployed(false),
       {"before_deploy"},
       "",
       false,
       false,
       {}},
      {"deployment output unreadable",
       no_conflict(),
       std::nullopt,
       std::nullopt,
       Json{{"stdout", "[true]"}},
       {"before_deploy"},
       "install error: parse Add-AppxPackage result: missing field `message`",
       std::nullopt,
       false,
       {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome case_home;
    PowerShellStandin case_standin{case_home.root() / "ps"};
    const fs::path case_temp = case_home.root() / "tmp";
    fs::create_directories(case_temp);
    CleanupGate case_gate;
    case_standin.answer("msix-conflict-probe", c.probe);
    // Answers are set just for the scripts that the row expects to run.
    if (c.launcher) case_standin.answer("msix-recovery-launcher", *c.launcher);
    if (c.deploy) case_standin.answer("msix-deploy", *c.deploy);

    std::vector<std::string> hooks;
    SideloadHooks sideload_hooks;
    // Both hooks write to one list, which records their order as well as whether they were called.
    sideload_hooks.on_possible_mutation = [&] { hooks.push_back("mutation"); };
    sideload_hooks.before_deploy = [&]() -> Expected<void, EngineError> {
      hooks.push_back("before_deploy");
      if (c.before_deploy_error) return std::unexpected(EngineError::io(*c.before_deploy_error));
      return {};
    };
    SideloadEnvironment env;
    env.temp_dir = case_temp;
    env.cleanup_sleep = case_gate.sleeper();

    const auto result = sideload_msix("C:\\staging\\Morva.msix", kMoniker, sideload_hooks, env);

    EXPECT_EQ(hooks, c.hooks);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      EXPECT_EQ(result->success, c.success.value());
      EXPECT_EQ(result->fallback_recommended, !*c.success);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().to_string().starts_with(c.error)) << result.error().to_string();
    }

    std::vector<std::string> ran;
    for (const auto& run : case_standin.received()) ran.push_back(run.script);
    // Counting, rather than looking for the name, also catches a second launcher run and with it a
    // second prompt.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "msix-recovery-launcher"), c.launcher ? 1 : 0);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "msix-deploy"), c.deploy ? 1 : 0);

    std::set<std::string> left;
    fs::path restore;
    for (const auto& entry : fs::directory_iterator(case_temp)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("morva-offline-appx-")) continue;
      left.insert(name.substr(name.find('.') + 1));
      if (entry.path().extension() == ".restore") restore = entry.path();
    }
    EXPECT_EQ(left, c.files_left);
    if (c.restore) {
      ASSERT_FALSE(restore.empty());
      // Can be read without a race: the cleanup thread has to pass the gate, still closed here,
      // before it deletes the file.
      EXPECT_EQ(read_file(restore), "restore");
      // The cleanup thread waits 10 s before it deletes the file.
      for (int i = 0; i < 5000 && case_gate.asked().empty(); ++i) std::this_thread::sleep_for(1ms);
      // A single entry shows that one cleanup was started. The loop above gives the thread about 5
      // s of real time to arrive.
      EXPECT_EQ(case_gate.asked(), std::vector<std::chrono::milliseconds>{10'000ms});
      case_gate.open();
      EXPECT_TRUE(eventually_gone(restore));
    } else {
      // Without a restore file there is nothing to delete, so no cleanup thread has asked the gate
      // to wait.
      EXPECT_TRUE(case_gate.asked().empty());
    }
  }
}

// The launcher is killed by its 300 s limit after the recovery has begun:
// the machine may have changed, and the run's error is returned.
TEST_F(Sideload, LauncherKilledAfterTheRecoveryBegan) {
  standin.answer("msix-conflict-probe", conflict());
  standin.answer("msix-recovery-launcher",
                 Json{{"recoverySignals", {{"create", {"recovery-started"}}}}, {"sleepMs", 20'000}});
  // Time runs once the recovery has begun.
  FakeClock clock({.pass_step = 100s, .hold = [&] { return !signal_file("recovery-started"); }});
  int mutations = 0;
  bool deploy_called = false;
  SideloadHooks hooks{[&] { ++mutations; },
                      [&]() -> Expected<void, EngineError> {
                        deploy_called = true;
                        return {};
                      }};

  const auto result = sideload_msix("C:\\staging\\Morva.msix", kMoniker, hooks, environment(&clock));

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "install error: run administrator-approved offline AppX recovery: powershell: process exceeded total "
            "deadline");
  // Called although the launcher gave no report: the recovery-started file is the evidence that
  // the recovery had begun.
  EXPECT_EQ(mutations, 1);
  EXPECT_FALSE(deploy_called);
  // The start marker is cleared on this error path too.
  EXPECT_TRUE(signal_files().empty());
}

// When the "restore" file cannot be written, the failure is logged and the
// watchdogs restart the services after their own wait; no cleanup starts.
TEST_F(Sideload, RestoreSignalThatCannotBeWrittenIsLogged) {
  LogCapture logs;
  standin.answer("msix-conflict-probe", conflict());
  standin.answer("msix-recovery-launcher", launch(true, 0, {"recovery-started", "recovery-done"}));
  fs::path blocked;
  SideloadHooks hooks;
  // This hook runs after the recovery has ended and before restore is written, which makes it the
  // place to block that path.
  hooks.before_deploy = [&]() -> Expected<void, EngineError> {
    // A folder where the signal file would go.
    blocked = signal_file("recovery-done")->replace_extension(".restore");
    // A directory of that name makes opening the file for writing fail.
    fs::create_directories(blocked);
    // Ends the run before the deployment. The hook's error has to reach the caller even though
    // signalling the restoration fails as well.
    return std::unexpected(EngineError::io("stop here"));
  };
  const auto result = sideload_msix("C:\\m.msix", kMoniker, hooks, environment());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "io error: stop here");
  EXPECT_TRUE(logs.contains("signal Windows update service restoration failed path=" + blocked.string() + " error="));
  EXPECT_TRUE(gate.asked().empty());
}

// The deployment's answer names the new registration; its version comes
// from the installed app when that can be read.
TEST_F(Sideload, InstalledVersionIsReadFromTheInstallFolder) {
  const fs::path readable = home.root() / "WindowsApps" / "readable";
  testing::write_bytes(
      readable / "resources" / "app.asar",
      testing::Asar::with_package_json(testing::package_json("tavren-morva-electron", "1.5.0")).bytes());
  const fs::path unreadable = home.root() / "WindowsApps" / "empty";
  fs::create_directories(unreadable);
  // An empty install location names no folder: the working folder, which
  // holds a readable archive here, is not read in its place.
  const testing::WorkingFolder working(readable);

  // A folder without a readable archive, or an answer without a folder, falls back to the version
  // in the deployment's answer.
  for (const auto& [folder, version] :
       {std::pair{readable, "1.5.0"}, std::pair{unreadable, "1.5.0.0"}, std::pair{fs::path(), "1.5.0.0"}}) {
    SCOPED_TRACE(folder.string());
    standin.answer("msix-conflict-probe", no_conflict());
    standin.answer("msix-deploy", stdout_answer({{"success", true},
                                                 {"message", "Add-AppxPackage succeeded"},
                                                 {"installed",
                                                  {{"path", folder.string()},
                                                   {"version", "1.5.0.0"},
                                                   {"arch", nullptr},
                                                   {"source", "msix"},
                                                   {"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}}},
                                                 {"fallbackRecommended", false},
                                                 {"rawError", nullptr}}));
    // Neither hook is set, which the run has to accept.
    const auto result = sideload_msix("C:\\staging\\Morva.msix", kMoniker, {}, environment());
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_TRUE(result->installed.has_value());
    EXPECT_EQ(result->installed->version, version);
    EXPECT_EQ(result->installed->package_family_name, "Tavren.Morva_m7r2kq0vx9h3t");
  }
}

// The deployment script receives the package path and identity name as
// literals; the report serialises all five keys in order.
TEST_F(Sideload, DeploymentScriptAndReportShape) {
  LogCapture logs;
  standin.answer("msix-conflict-probe", no_conflict());
  standin.answer("msix-deploy", deployed(false));
  // The quote has to be doubled inside a PowerShell literal. {1} looks like a placeholder of a
  // script template and has to come through unchanged, so a filled-in path must not be scanned for
  // placeholders again.
  const std::string path = "C:\\Users\\O'Brien\\staging\\{1}\\Morva.msix";
  const auto result = sideload_msix(path, kMoniker, {}, environment());
  ASSERT_TRUE(result.has_value());

  const auto runs = standin.received();
  // Probe first, then deployment; the indexes below depend on this order.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].text.find(std::string("$TargetMoniker = '") + kMoniker + "'\n"), std::string::npos);
  EXPECT_NE(runs[1].text.find("$packagePath = 'C:\\Users\\O''Brien\\staging\\{1}\\Morva.msix'\n"), std::string::npos);
  EXPECT_NE(runs[1].text.find("$identityName = 'Tavren.Morva'\n"), std::string::npos);
  EXPECT_EQ(morva::json::compact(morva::json::to_json(*result)),
            R"({"success":false,"message":"Deployment failed with HRESULT: 0x80073CF3","installed":null,)"
            R"("fallbackRecommended":true,"rawError":"Add-AppxPackage : Deployment failed with HRESULT: 0x80073CF3"})");
  EXPECT_TRUE(logs.contains("MSIX sideload failed path=" + path + " error=Deployment failed with HRESULT: 0x80073CF3"));
}

// ---- checks on what the probe found -----------------------------------------------------

TEST(SideloadChecks, ActivityIds) {
  // Braces at the ends are stripped whatever their number or direction, and the rest must be 32
  // hexadecimal digits in either case, plain or grouped 8-4-4-4-12. `{0f8fad5bd-9cb-...}` has 32
  // digits, but its first groups are 9 and 3 long, so it fails. Text after the closing brace fails
  // too, which keeps quotes and brackets out of the script that the id is pasted into.
  const std::pair<std::string, bool> cases[] = {
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"{{0f8fad5bd9cb469fa16570867728950e}}", true},
      {"}0f8fad5b-d9cb-469f-a165-70867728950e{", true},
      {"", false},
      {"{}", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950}", false},    // one digit short
      {"{0f8fad5b-d9cb-469f-a165-70867728950e0}", false},  // one digit long
      {"{0f8fad5b-d9cb-469f-a165-70867728950g}", false},   // not hexadecimal
      {"{0f8fad5bd-9cb-469f-a165-70867728950e}", false},   // groups misplaced
      {"0f8fad5bd9cb469fa16570867728950", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}']]] or *[", false},
      {"not a guid", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_activity_id(id), valid) << id;
}

TEST(SideloadChecks, DeliveryOptimizationFileIds) {
  // Hexadecimal digits in either case, 40 to 128 of them: both limits pass, 39 and 129 fail. A g
  // or a backslash in fortieth place shows that the right length is not enough.
  const std::pair<std::string, bool> cases[] = {
      {std::string(40, 'a'), true},         {std::string(128, 'F'), true},
      {std::string(64, '0'), true},         {std::string(39, 'a'), false},
      {std::string(129, 'a'), false},       {std::string(39, 'a') + "g", false},
      {std::string(39, 'a') + "\\", false}, {"C:\\Windows\\SoftwareDistribution\\Download\\x.msix", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_delivery_optimization_file_id(id), valid) << id;
}

// A non-FileId Path payload is logged and the recovery gets the empty file id.
TEST_F(Sideload, NonFileIdPathPayloadIsDropped) {
  LogCapture logs;
  // Too short, too long, and the right length with a character that is not hexadecimal.
  for (const std::string& file_id : {std::string(39, 'a'), std::string(129, 'b'), std::string(39, 'c') + "/"}) {
    SCOPED_TRACE(file_id);
    standin.answer("msix-conflict-probe", conflict(kActivity, file_id));
    standin.answer("msix-recovery-launcher", launch(false, -1, {}, "declined"));
    const auto result = sideload_msix("C:\\m.msix", kMoniker, {}, environment());
    ASSERT_FALSE(result.has_value());
    const auto runs = standin.received();
    const auto& recovery = runs.back();
    ASSERT_EQ(recovery.script, "msix-offline-recovery");
    EXPECT_NE(recovery.text.find("\n$FileId = ''\n"), std::string::npos);
    // A bad file id costs just the cache cleanup; the activity id is still handed on.
    EXPECT_NE(recovery.text.find("\n$ActivityId = '{0f8fad5b-d9cb-469f-a165-70867728950e}'\n"), std::string::npos);
  }
  EXPECT_TRUE(
      logs.contains("AppX conflict event had a non-FileId Path payload; skipping Delivery Optimization cache cleanup"));
}

// ---- the filled recovery script ---------------------------------------------------------

TEST(RecoveryScript, NoSignalNamesWithoutTheSystemRandomSource) {
  // Has to exist before fresh() is called, as the random source fails while this object is in
  // scope.
  morva::testing::FailingRandomSource failing;
  // The names have to differ between runs, so fresh() gives an error instead of names made without
  // randomness.
  const auto signals = RecoverySignals::fresh(fs::path("C:\\Temp"));
  ASSERT_FALSE(signals) << signals->restore;
  EXPECT_EQ(signals.error(), "the system's random source failed");
}

TEST(RecoveryScript, EveryValueIsQuotedAndTheCommandLineFits) {
  // A long temporary folder with a quote in it.
  const fs::path temp = fs::path("C:\\Users\\O'Connor") / std::string(200, 'x') / "AppData\\Local\\Temp";
  const RecoverySignals signals = RecoverySignals::fresh(temp).value();
  // `.restore` is 8 characters long; cutting it off leaves the base that the four signal paths
  // share.
  const std::string base = signals.restore.string().substr(0, signals.restore.string().size() - 8);
  EXPECT_TRUE(std::regex_match(fs::path(base).filename().string(), std::regex("morva-offline-appx-[0-9a-f]{32}")))
      << base;
  EXPECT_EQ(signals.recovery_started.string(), base + ".recovery-started");
  EXPECT_EQ(signals.recovery_done.string(), base + ".recovery-done");
  EXPECT_EQ(signals.recovery_timed_out.string(), base + ".recovery-timed-out");
  // Version 4 name: the 13th digit is 4.
  EXPECT_EQ(fs::path(base).filename().string()[19 + 12], '4');
  // A second call gives another base, so two recoveries do not react to each other's files.
  EXPECT_NE(RecoverySignals::fresh(temp).value().restore, signals.restore);

  // Opens the literal without closing it: the expected lines add their extension and the closing
  // quote. The quote in O'Connor is doubled.
  const std::string quoted_base = "'" + std::regex_replace(base, std::regex("'"), "''");
  const std::string moniker = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";
  const std::string script =
      fill_recovery_script(moniker, "{0f8fad5b-d9cb-469f-a165-70867728950e}", kFileId, signals, 1'765'000'000'123);
  // Line breaks on both sides make each entry match a whole line, so a value with stray text after
  // it does not pass.
  const std::string expected[] = {
      "\n$TargetMoniker = 'Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t'\n",
      "\n$ActivityId = '{0f8fad5b-d9cb-469f-a165-70867728950e}'\n",
      "\n$FileId = '" + kFileId + "'\n",
      "\n$RestoreSignal = " + quoted_base + ".restore'\n",
      "\n$RecoveryStartedSignal = " + quoted_base + ".recovery-started'\n",
      "\n$RecoveryDoneSignal = " + quoted_base + ".recovery-done'\n",
      "\n$RecoveryTimedOutSignal = " + quoted_base + ".recovery-timed-out'\n",
      "\n$RecoveryDeadlineUnixMs = [int64]1765000000123\n",
      "\n$until = (Get-Date).AddSeconds(600)\n",
  };
  for (const auto& line : expected) EXPECT_NE(script.find(line), std::string::npos) << line;
  // None of the values filled in here holds digits in braces, so a match can come only from the
  // template.
  EXPECT_EQ(std::regex_search(script, std::regex(R"(\{\d+\})")), false) << "a placeholder was left";
  EXPECT_TRUE(script.starts_with("\n# morva-script: msix-offline-recovery\n$ErrorActionPreference = 'Stop'\n"));

  // The start marker is written before anything else is done.
  const size_t marker = script.find("Set-Content -LiteralPath $RecoveryStartedSignal");
  // sideload_msix takes the marker as the sign that the machine may have changed. If the service
  // loop came first, a recovery that died in it could leave changed services and no sign of them.
  ASSERT_NE(marker, std::string::npos);
  EXPECT_GT(script.find("\ntry {\n  foreach ($name in @('InstallService', 'wuauserv', 'DoSvc', 'AppXSvc', 'ClipSVC'))"),
            marker);

  // The argument travels on the launcher's command line and the elevated
  // one; both stay under Windows' 32,767-character limit.
  const std::string argument = encoded_command_argument(script);
  // PowerShell's -EncodedCommand takes Base64 of UTF-16LE text, which is much longer than the
  // script: 3,000 ASCII characters make 6,000 bytes and 8,000 Base64 characters. The 200-character
  // folder name above adds to that.
  EXPECT_TRUE(argument.starts_with("-NoProfile -NonInteractive -EncodedCommand "));
  EXPECT_LT(argument.size(), 32'767u);
  // The recovery travels inside the launcher's script, so its encoded size counts towards the
  // launcher's command line as well.
  const std::string launcher = fill_recovery_launcher(script);
  EXPECT_NE(launcher.find("$recoveryArguments = '" + argument + "'\n"), std::string::npos);
  const Command command = powershell_command(launcher);
  size_t command_line = command.program.size();
  for (const auto& arg : command.args) command_line += arg.size() + 3;
  EXPECT_LT(command_line, 32'767u);
}

// Reads the PowerShell single-quoted literal that `text` starts with, the
// way PowerShell reads it: each of U+0027 and U+2018 to U+201B opens and
// closes it, and two of them in a row stand for one. Nothing when the
// literal is not closed or other text follows it.
std::optional<std::string> read_quoted_line(std::string_view text) {
  const auto is_quote = [](char32_t cp) { return cp == U'\'' || (cp >= 0x2018 && cp <= 0x201B); };
  size_t pos = 0;
  // decode_utf8 moves `pos` past the character it reads, so after this line `pos` stands behind
  // the opening quote.
  if (text.empty() || !is_quote(morva::text::decode_utf8(text, pos))) return std::nullopt;
  std::string value;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t cp = morva::text::decode_utf8(text, pos);
    if (!is_quote(cp)) {
      // Copies the original bytes, not the code point, so the value stays UTF-8 and can be
      // compared with the path.
      value.append(text.substr(start, pos - start));
      continue;
    }
    // Looks ahead with a copy, because `pos` must stay put when the next character is no quote.
    size_t next = pos;
    if (pos < text.size() && is_quote(morva::text::decode_utf8(text, next))) {
      // A doubled quote keeps its first character: O''Brien reads as O'Brien.
      value.append(text.substr(start, pos - start));
      pos = next;
      continue;
    }
    // A quote that is not doubled closes the literal, so text behind it means that the value was
    // cut short.
    if (pos != text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The body of the here-string assigned to `variable` in the filled script.
std::string here_string(const std::string& script, const std::string& variable) {
  // A literal here-string opens with @' at the end of a line and closes with '@ at the start of
  // one. Quotes in its body are not doubled, so a literal inside it comes out as it was written.
  const std::string open = "\n" + variable + " = @'\n";
  const size_t begin = script.find(open);
  if (begin == std::string::npos) return {};
  const size_t end = script.find("\n'@\n", begin + open.size());
  if (end == std::string::npos) return {};
  // The + 1 keeps the line break after the body's last line: a body of just `a` comes back as `a`
  // and a line break, so whole-line searches can match the last line too.
  return script.substr(begin + open.size(), end - begin - open.size() + 1);
}

// The value assigned to `variable` on one line of `text`, read as a literal.
std::optional<std::string> assigned_literal(const std::string& text, const std::string& variable) {
  // The name must stand at the very start of a line, so indented assignments and longer names that
  // contain it do not match.
  const std::string prefix = variable + " = ";
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    const std::string_view current(text.data() + line, end - line);
    // The first assignment decides, even when its value is not a plain literal.
    if (current.starts_with(prefix)) return read_quoted_line(current.substr(prefix.size()));
    line = end + 1;
  }
  return std::nullopt;
}

// The watchdogs outlive the recovery process and restart the services; they
// must read back every signal path whatever quote characters the temporary
// folder's name holds.
TEST(RecoveryScript, WatchdogsReadBackSignalPathsWithAnyQuoteInThem) {
  // One folder for each of the five characters that PowerShell takes as a single quote, and one
  // that mixes the five and also ends in a quote, right before the extension-bearing file name is
  // added.
  const char* const folders[] = {
      "C:\\Users\\O'Connor\\AppData\\Local\\Temp",     "C:\\Users\\O\u2018Brien\\AppData\\Local\\Temp",
      "C:\\Users\\O\u2019Brien\\AppData\\Local\\Temp", "C:\\Users\\O\u201ABrien\\AppData\\Local\\Temp",
      "C:\\Users\\O\u201BBrien\\AppData\\Local\\Temp", "C:\\Users\\\u2019'\u2018\u201B\u201A\\Temp\u2019",
  };
  for (const char* folder : folders) {
    const RecoverySignals signals = RecoverySignals::fresh(fs::path(folder)).value();
    const std::string script = fill_recovery_script(kMoniker, kActivity, kFileId, signals, 1'765'000'000'123);

    // Compared with the path itself, not its quoted form: reading back undoes the doubling, so a
    // quote left undoubled gives a different value or none.
    EXPECT_EQ(assigned_literal(script, "$RestoreSignal"), signals.restore.string()) << folder;
    EXPECT_EQ(assigned_literal(script, "$RecoveryDoneSignal"), signals.recovery_done.string()) << folder;
    EXPECT_EQ(assigned_literal(script, "$RecoveryTimedOutSignal"), signals.recovery_timed_out.string()) << folder;

    // The watchdogs' scripts are here-strings inside the recovery script, with literals of their
    // own, so the paths are checked at both levels.
    const std::string deadline = here_string(script, "$deadlineWatchdog");
    ASSERT_FALSE(deadline.empty()) << folder;
    // The deadline watchdog gets the done path as its signal, the restore watchdog below the
    // restore path; swapped, they would wait for the wrong event.
    EXPECT_EQ(assigned_literal(deadline, "$signal"), signals.recovery_done.string()) << folder;
    EXPECT_EQ(assigned_literal(deadline, "$timedOut"), signals.recovery_timed_out.string()) << folder;
    EXPECT_NE(deadline.find("\n$deadline = [int64]1765000000123\n"), std::string::npos) << folder;

    const std::string restore = here_string(script, "$restoreWatchdog");
    ASSERT_FALSE(restore.empty()) << folder;
    EXPECT_EQ(assigned_literal(restore, "$signal"), signals.restore.string()) << folder;
  }
}

TEST(RecoveryScript, Deadline) {
  using std::chrono::system_clock;
  const auto now =
      system_clock::time_point(std::chrono::seconds(1'765'000'000) + std::chrono::nanoseconds(123'456'789));
  // The time is cut to whole milliseconds, 1,765,000,000,123, and 240 s are added:
  // 1,765,000,240,123.
  EXPECT_EQ(recovery_deadline_unix_ms(now), 1'765'000'240'123);
  // 241 s before the epoch plus 240 s is still -1 s, which gives an error and not a negative
  // deadline.
  const auto before_epoch = system_clock::time_point(-std::chrono::seconds(241));
  const auto refused = recovery_deadline_unix_ms(before_epoch);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
}

TEST_F(Sideload, DeadlineThatCannotBeExpressedFailsBeforeThePrompt) {
  standin.answer("msix-conflict-probe", conflict());
  SideloadEnvironment env = environment();
  // One hour before the epoch, so adding 240 s still leaves a negative time.
  env.system_now = [] { return std::chrono::system_clock::time_point(-std::chrono::hours(1)); };
  const auto result = sideload_msix("C:\\m.msix", kMoniker, {}, env);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().to_string().starts_with("install error: compute AppX recovery deadline: "));
  // The launcher is missing from the list: the deadline is worked out first, so the user is not
  // asked to approve a recovery that cannot go on.
  EXPECT_EQ(scripts_run(), std::vector<std::string>{"msix-conflict-probe"});
}

// ---- reading the scripts' answers -------------------------------------------------------

TEST(SideloadReports, Readers) {
  // The exit code is a signed 32-bit value: this negative one has to be kept, while 4294967296,
  // which is 2^32, is refused further down.
  const auto launch_report = parse_launch_report(R"( {"started":true,"exitCode":-1073741510,"error":"","x":1} )");
  ASSERT_TRUE(launch_report.has_value()) << launch_report.error();
  EXPECT_EQ(launch_report->exit_code, -1073741510);
  // The same report as an array, read by position: started, exitCode, error.
  const auto as_array = parse_launch_report(R"([false,-1,"The operation was canceled by the user."])");
  ASSERT_TRUE(as_array.has_value()) << as_array.error();
  EXPECT_EQ(as_array->error, "The operation was canceled by the user.");

  EXPECT_EQ(parse_launch_report(R"({"started":true,"exitCode":0})").error(), "missing field `error`");
  EXPECT_EQ(parse_launch_report(R"({"started":true,"started":false,"exitCode":0,"error":""})").error(),
            "duplicate field `started`");
  EXPECT_FALSE(parse_launch_report(R"({"started":true,"exitCode":4294967296,"error":""})").has_value());

  // The ids may be left out of a conflict report, but `active` is required.
  const auto probe =
      parse_conflict_report(R"({"active":false,"message":"No conflicting SYSTEM Windows Update deployment"})");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_FALSE(probe->activity_id.has_value());
  EXPECT_EQ(parse_conflict_report(R"({"activityId":null})").error(), "missing field `active`");

  // `installed` and `rawError` may be left out and then read as unset.
  const auto report = parse_sideload_report(R"({"success":true,"message":"m","fallbackRecommended":false})");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_FALSE(report->installed.has_value());
  EXPECT_FALSE(report->raw_error.has_value());
}

}  // namespace
}  // namespace morva_win_engine
