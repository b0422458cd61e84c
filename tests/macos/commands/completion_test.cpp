// The six long-running macOS commands through the real dispatcher, each
// over a job that answers, fails or fails as a task: what the interface is
// answered, the outcome get_operation_completion reports, the paused
// record, the self-update policy and the released lock.
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "tests/macos/commands/mac_fixture.hpp"

namespace morva::testing {
namespace {

using json::Json;

// What a job does: runs `during` (with the operation's token) and then
// answers `error`, throws when `abort` is set, or answers its record.
struct JobScript {
  // Called first, before abort and error are looked at, so a script can move the lock to another
  // phase and then still fail. plan and stage have no token to give and pass an empty string.
  std::function<void(const std::string& token)> during;
  // Looked at after abort, so a script with both set throws. The policy test relies on that order,
  // because it sets an error in every row.
  std::optional<AppError> error;
  bool abort = false;
  // Only uninstall reads it. With false the job still answers a record, not an error, so the
  // command resolves while its completion reads failed-before-commit.
  bool removed = true;  // the uninstall's answer
};

struct FakeMacJobs final : MacJobs {
  JobScript script;
  OperationLock* lock = nullptr;
  MacHistoricalShared* shared = nullptr;
  // Runs before the script and stays set from one call to the next until it is assigned again, so
  // whatever it captures by reference must outlive the last call.
  std::function<void(MacHistoricalShared&)> historical_effect;

  // The shared ending of every job: during, then abort, then error, then the record. The record is
  // built by the caller before during runs, so a change during makes to the script's removed flag
  // comes too late for that call.
  template <typename T>
  Expected<T, AppError> run(const std::string& token, T record) {
    if (script.during) script.during(token);
    // Leaves the job as an exception instead of an answered error. The commands turn it into code
    // internal_error with a message that starts with "join: ".
    if (script.abort) throw std::runtime_error("the job broke down");
    if (script.error) return std::unexpected(*script.error);
    return record;
  }
  Expected<MacPlanResponse, AppError> plan(std::optional<uint64_t>) override { return run("", MacPlanResponse{}); }
  Expected<MacStageResult, AppError> stage(std::optional<uint64_t>) override { return run("", MacStageResult{}); }
  Expected<MacPerformResult, AppError> perform(const std::string& token, const MacPerformResumeExpectation&) override {
    return run(token, MacPerformResult{});
  }
  Expected<MacInstallStatus, AppError> install(const std::string& token, uint64_t, const std::string&) override {
    MacInstallStatus status;
    status.status = "managed";
    return run(token, status);
  }
  Expected<MacUninstallResult, AppError> uninstall(const std::string& token, bool) override {
    MacUninstallResult result;
    result.removed = script.removed;
    return run(token, result);
  }
  Expected<MacInstallStatus, AppError> install_historical(const std::string& token, const MacHistoricalRequest&,
                                                          MacHistoricalShared& given) override {
    // Comes before run, so the flags it sets on the shared record are in place even when the
    // script then throws.
    if (historical_effect) historical_effect(given);
    MacInstallStatus status;
    status.status = "managed";
    return run(token, status);
  }
};

// Does not own the fake; the services do. Each call of job_services points it at the newest fake,
// so it is good only while the fixture that took those services lives.
FakeMacJobs* g_jobs = nullptr;

ManagerServices job_services() {
  ManagerServices services = standin_services();
  auto jobs = std::make_unique<FakeMacJobs>();
  // Taken before the move, after which jobs is null and the fake can no longer be reached through
  // it.
  g_jobs = jobs.get();
  services.mac_jobs = std::move(jobs);
  return services;
}

// The fake ignores the expectation it is handed, so the stale case comes from the script's error
// and not from a mismatch with these builds.
const Json kExpectation = Json::parse(
    R"({"fromBuild":3575,"toBuild":3602,"path":"/Applications/Morva.app","fromVersion":"26.5","toVersion":"26.6"})");

class MacCompletionTest : public MacCommandsTest {
 protected:
  // job_services runs while the base is being built, so g_jobs is already set in this body. The
  // lock is wired here because it lives in states_, which belongs to the base.
  MacCompletionTest() : MacCommandsTest(job_services()) { g_jobs->lock = &states_.state.operation_lock; }

  // An install gets its token from begin_operation, the other kinds from arm_destructive. One side
  // of the comparison is made a std::string because comparing two char pointers would compare
  // addresses.
  std::string token(const char* kind = "update") {
    const Json given =
        resolved(kind == std::string("install") ? "begin_operation" : "arm_destructive", {{"kind", kind}});
    return given.get<std::string>();
  }
  Json completion(const std::string& token) { return resolved("get_operation_completion", {{"token", token}}); }
  // The lock is free: a new operation can begin.
  void expect_lock_free() {
    // A null snapshot says that no operation is running; beginning one proves that the lock can
    // really be taken. It is ended again so that the next case of a table also starts with a free
    // lock.
    EXPECT_TRUE(resolved("get_operation_snapshot").is_null());
    const Json again = resolved("begin_operation", {{"kind", "adopt"}});
    resolved("end_operation", {{"token", again}});
  }
  OperationLock& lock() { return states_.state.operation_lock; }
};

// The claimed commands: each answers its job's record or error, and records
// the outcome the job's end proves.
TEST_F(MacCompletionTest, ClaimedCommandsRecordWhatTheirJobsProved) {
  // The phase decides how a failure is recorded: the same "swap failed" gives failed-before-commit
  // when the job never moved on, and outcome-unknown once during has set Committing, since the
  // swap may then have happened.
  const struct Case {
    const char* name;
    const char* command;
    const char* kind;
    JobScript script;
    const char* code;  // null: resolves
    const char* state;
  } cases[] = {
      {"update succeeds", "mac_perform_update", "update", {}, nullptr, "succeeded"},
      {"update fails",
       "mac_perform_update",
       "update",
       {.error = AppError::install("swap failed")},
       "install",
       "failed-before-commit"},
      {"update fails while committing",
       "mac_perform_update",
       "update",
       {.during = [](const std::string& t) { (void)g_jobs->lock->set_operation_phase(t, OperationPhase::Committing); },
        .error = AppError::install("swap failed")},
       "install",
       "outcome-unknown"},
      {"update breaks down as a task",
       "mac_perform_update",
       "update",
       {.abort = true},
       "internal_error",
       "failed-before-commit"},
      {"update's expectation is stale",
       "mac_perform_update",
       "update",
       {.error = AppError::stale_expectation("the installed build changed")},
       "stale_expectation",
       "failed-before-commit"},
      {"uninstall removes the app", "mac_uninstall", "uninstall", {}, nullptr, "succeeded"},
      {"uninstall removes nothing", "mac_uninstall", "uninstall", {.removed = false}, nullptr, "failed-before-commit"},
      {"uninstall fails",
       "mac_uninstall",
       "uninstall",
       {.error = AppError::permission("cannot remove")},
       "permission",
       "failed-before-commit"},
      {"uninstall breaks down as a task",
       "mac_uninstall",
       "uninstall",
       {.abort = true},
       "internal_error",
       "failed-before-commit"},
      {"older release installs", "mac_install_historical_release", "install", {}, nullptr, "succeeded"},
      {"older release fails",
       "mac_install_historical_release",
       "install",
       {.error = AppError::signature("not the maker's")},
       "signature",
       "failed-before-commit"},
      {"older release breaks down as a task",
       "mac_install_historical_release",
       "install",
       {.abort = true},
       "internal_error",
       "failed-before-commit"},
  };
  // All cases share one fixture and one lock, so a case that kept the lock would also break those
  // after it; expect_lock_free closes each round for that reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_jobs->script = c.script;
    // Kept in a variable because the completion is looked up by this token after the operation is
    // over and the lock is free.
    const std::string op = token(c.kind);
    Json payload{{"confirm", true}, {"token", op}};
    if (c.command == std::string("mac_perform_update")) payload["expected"] = kExpectation;
    if (c.command == std::string("mac_uninstall")) payload["keepMorvaHome"] = true;
    if (c.command == std::string("mac_install_historical_release")) {
      payload.update(Json{{"releaseTag", "morva-app-26.5"},
                          {"assetName", "Morva-26.5-arm64.dmg"},
                          {"architecture", "arm64"},
                          {"blockUpdates", false}});
    }
    const CommandAnswer answer = call(c.command, payload);
    if (c.code) {
      // Fatal, unlike the check for the resolving cases, because the lines below read code and
      // message out of a rejection.
      ASSERT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
      EXPECT_EQ(answer_value(answer)["code"], c.code);
      if (c.script.abort) {
        EXPECT_TRUE(answer_value(answer)["message"].get<std::string>().starts_with("join: ")) << answer.json;
      }
    } else {
      EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << answer.json;
    }
    EXPECT_EQ(completion(op)["state"], c.state);
    // None of these scripts pauses a download, so not even a failed update may leave something to
    // resume.
    EXPECT_TRUE(resolved("get_paused_operation_snapshot").is_null());
    expect_lock_free();
  }
  // The count of jobs is back at zero after the throwing cases too, so an exception does not leave
  // a job counted as running.
  EXPECT_EQ(states_.downloads.mac_jobs(), 0u);
}

TEST_F(MacCompletionTest, ACancelledDownloadWhilePausedStaysTheResumableOperation) {
  g_jobs->script = {.during =
                        [](const std::string& t) {
                          (void)g_jobs->lock->set_operation_phase(t, OperationPhase::Downloading);
                          // A failing ASSERT_TRUE only returns from this lambda. The job would go
                          // on and answer its cancelled error, and the test would continue with a
                          // failure already noted.
                          ASSERT_TRUE(g_jobs->lock->pause_operation_download(t, [] { return true; }));
                        },
                    .error = AppError::cancelled("download cancelled")};
  const std::string op = token();
  const Json refused = rejected("mac_perform_update", {{"confirm", true}, {"token", op}, {"expected", kExpectation}});
  EXPECT_EQ(refused["code"], "cancelled");
  // The paused record keeps the token of the cancelled operation although the lock itself has been
  // released.
  EXPECT_EQ(resolved("get_paused_operation_snapshot")["id"], op);
  expect_lock_free();

  // A stale expectation forgets it.
  g_jobs->script = {.error = AppError::stale_expectation("the installed build changed")};
  // This second operation runs under a token of its own and never pauses, so the null snapshot
  // below is about the record the first one left.
  rejected("mac_perform_update", {{"confirm", true}, {"token", token()}, {"expected", kExpectation}});
  EXPECT_TRUE(resolved("get_paused_operation_snapshot").is_null());
}

TEST_F(MacCompletionTest, ClaimsNeedConfirmationAndALiveToken) {
  EXPECT_EQ(rejected("mac_uninstall", {{"confirm", true}, {"token", "made-up"}, {"keepMorvaHome", true}})["code"],
            "stale_expectation");
  const std::string op = token("uninstall");
  // The token is live here, so the missing confirmation alone causes the refusal. The operation is
  // then ended by hand, since no job ran that could end it.
  EXPECT_EQ(rejected("mac_uninstall", {{"confirm", false}, {"token", op}, {"keepMorvaHome", true}})["message"],
            "explicit confirmation is required before uninstalling macOS Morva");
  resolved("end_operation", {{"token", op}});
  expect_lock_free();
}

// mac_install is given no token and begins its operation itself. The job is the only place where
// the test can see that token, so during is wrapped to catch it.
TEST_F(MacCompletionTest, TheInstallRecordsItsOwnOperation) {
  const struct Case {
    const char* name;
    JobScript script;
    const char* code;
    const char* state;
  } cases[] = {
      {"installs", {}, nullptr, "succeeded"},
      {"fails", {.error = AppError::network("feed unreachable")}, "network", "failed-before-commit"},
      {"fails while committing",
       {.during = [](const std::string& t) { (void)g_jobs->lock->set_operation_phase(t, OperationPhase::Committing); },
        .error = AppError::install("swap failed")},
       "install",
       "outcome-unknown"},
      {"breaks down as a task", {.abort = true}, "internal_error", "failed-before-commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string op;
    g_jobs->script = c.script;
    auto during = c.script.during;
    g_jobs->script.during = [&op, during](const std::string& t) {
      op = t;
      // Most cases have no during of their own, and calling an empty std::function would throw
      // std::bad_function_call.
      if (during) during(t);
    };
    const CommandAnswer answer =
        call("mac_install", {{"expectedTargetBuild", 3602}, {"expectedTargetVersion", "26.6"}});
    EXPECT_EQ(answer.kind, c.code ? CommandAnswer::Kind::Reject : CommandAnswer::Kind::Resolve) << answer.json;
    if (c.code) {
      EXPECT_EQ(answer_value(answer)["code"], c.code);
    }
    EXPECT_EQ(completion(op)["state"], c.state);
    expect_lock_free();
  }
}

TEST_F(MacCompletionTest, StagingHoldsTheLockOnlyWhileItsJobRuns) {
  bool held = false;
  g_jobs->script = {.during = [&](const std::string&) { held = g_jobs->lock->is_operation_busy(); },
                    .error = AppError::network("feed unreachable")};
  EXPECT_EQ(rejected("mac_stage_update")["code"], "network");
  EXPECT_TRUE(held);
  expect_lock_free();
  g_jobs->script = {};
  EXPECT_EQ(resolved("mac_stage_update")["upToDate"], false);
  // Planning takes no lock at all.
  g_jobs->script = {.during = [&](const std::string&) { held = g_jobs->lock->is_operation_busy(); }};
  resolved("mac_plan_update", {{"simulatedBuild", 12}});
  // held is still true from the first staging run, so false here also proves that the planning job
  // ran and wrote it.
  EXPECT_FALSE(held);
  g_jobs->script = {.abort = true};
  EXPECT_TRUE(rejected("mac_plan_update")["message"].get<std::string>().starts_with("join: "));
}

TEST_F(MacCompletionTest, AFailedOlderReleasePutsThePolicyBackUnlessTheInstallMayHaveChangedTheApp) {
  // The policy is put back only when updates were to be blocked, the job applied that, nothing
  // vetoed, the evidence is 0 or 2 and the job answered instead of throwing. Evidence 1 or 3
  // leaves the new policy standing.
  const struct Case {
    bool block_updates;
    bool applied;
    bool veto;
    uint8_t evidence;
    bool abort;
    bool restored;
  } cases[] = {
      {true, true, false, 0, false, true},   {true, true, false, 2, false, true}, {true, true, false, 1, false, false},
      {true, true, false, 3, false, false},  {true, true, true, 0, false, false}, {true, false, false, 0, false, false},
      {false, true, false, 0, false, false}, {true, true, false, 0, true, false},
  };
  for (const auto& c : cases) {
    // The evidence is cast to int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << "block=" << c.block_updates << " applied=" << c.applied << " veto=" << c.veto
                                      << " evidence=" << int(c.evidence) << " abort=" << c.abort);
    // Every row starts with updates allowed. Without this the third row, which leaves them
    // blocked, would decide what the fourth one finds.
    ASSERT_TRUE(apply_morva_self_update_policy(false));
    g_jobs->historical_effect = [&](MacHistoricalShared& shared) {
      // The job applied the requested policy as it went.
      if (c.applied) {
        ASSERT_TRUE(apply_morva_self_update_policy(c.block_updates));
      }
      shared.policy_applied = c.applied;
      shared.restore_veto = c.veto;
      shared.install_evidence = c.evidence;
    };
    // The error is set in the throwing row as well, but run tests abort first, so that row ends as
    // a broken-down task.
    g_jobs->script = {.error = AppError::install("swap failed"), .abort = c.abort};
    rejected("mac_install_historical_release", {{"confirm", true},
                                                {"token", token("install")},
                                                {"releaseTag", "morva-app-26.5"},
                                                {"assetName", "Morva-26.5-arm64.dmg"},
                                                {"architecture", "arm64"},
                                                {"blockUpdates", c.block_updates}});
    const bool blocked = load_settings().settings.disable_morva_self_updates;
    // First row: applied and blocking, but restored, so false is expected. Third row: the same
    // with evidence 1 and not restored, so the stored setting must still be true. Rows that never
    // applied or never blocked expect false either way.
    EXPECT_EQ(blocked, c.applied && c.block_updates && !c.restored);
    expect_lock_free();
  }
  // The closure refers to the row of a loop that is over, so it must not stay where a later call
  // could run it.
  g_jobs->historical_effect = {};
}

TEST_F(MacCompletionTest, TheLastMacJobToEndLowersTheCancelRequest) {
  // Raised before the job and again inside it, so the request is certainly up when the job ends,
  // whatever the start of the command did to the first one.
  states_.downloads.raise_mac_cancel_flag();
  g_jobs->script = {.during = [&](const std::string&) {
    EXPECT_EQ(states_.downloads.mac_jobs(), 1u);
    states_.downloads.raise_mac_cancel_flag();
  }};
  resolved("mac_install_historical_release", {{"confirm", true},
                                              {"token", token("install")},
                                              {"releaseTag", "morva-app-26.5"},
                                              {"assetName", "Morva-26.5-arm64.dmg"},
                                              {"architecture", "arm64"},
                                              {"blockUpdates", false}});
  // With the count down from one to zero this was the last job, which is the condition for
  // lowering the request.
  EXPECT_EQ(states_.downloads.mac_jobs(), 0u);
  EXPECT_FALSE(states_.downloads.mac_cancel_flag_raised());
}

}  // namespace
}  // namespace morva::testing
