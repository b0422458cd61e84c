/*
 * Drives an OperationLock through the command functions and through its own token methods, then
 * checks the snapshots, paused records, completions, errors and log lines that result. A typical
 * test begins or arms an operation to get a token, claims it into a guard, changes the operation
 * through the guard or the token, and lets the guard leave its scope, which ends the operation.
 * Completions and paused records are mostly read after that point. This state lives in the lock of
 * a Fixture, so table cases that must not affect one another build a new Fixture.
 */
#include "src/app/ops/operation.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::LogCapture;
using testing::ScratchDir;

// The member order matters: the lock is built from the directory's path and the clock, so both
// come first. Destruction runs in reverse, so the lock goes before the directory its file path
// points into.
struct Fixture {
  ScratchDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  OperationLock lock{dir / "operation.lock", clock};

  // Returns a copy, so the hold ends with this call and the caller can go on to use the lock.
  // Tests use it for holders and resumes_paused, which the JSON form of a snapshot does not carry.
  std::optional<ActiveOperation> active() {
    auto hold = lock.hold();
    return hold.active() ? std::optional(*hold.active()) : std::nullopt;
  }
};

OperationResume win_resume(std::string target = "26.1.0.0") {
  return OperationResume{
      OperationResumeKind::Perform, "C:\\Morva",
      WinResumeExpectation{"25.9.0.0", std::move(target), "Tavren.Morva_26.1.0.0_x64", "msix-sideload"}};
}

// Builds an equal value on each call, so the result can be attached, attached again as the same
// request, and compared with what a snapshot returns.
HistoricalRequest win_historical() {
  return HistoricalRequest{HistoricalSelection{"v25.1.0", "25.1.0", "Morva-25.1.0-x64.msix", ReleaseArch::X64,
                                               PackageFormat::Msix, "25.1.0.0", std::nullopt, std::nullopt},
                           true, HistoricalWinExpectation{"C:\\Morva", "26.1.0.0", "msix"}, std::nullopt};
}

// ---- JSON forms ----

TEST(OperationRecordsJson, GoldenForms) {
  // The two closing trues are cancellable and interruptible. The snapshots below are copies of
  // this one, so a field added here shows up in their golden texts as well.
  OperationSnapshot fresh{"1f-2a-3",
                          OperationKind::Update,
                          OperationPhase::Preparing,
                          std::nullopt,
                          false,
                          std::nullopt,
                          std::nullopt,
                          true,
                          true};
  OperationSnapshot downloading = fresh;
  downloading.phase = OperationPhase::Downloading;
  downloading.progress = OperationProgress{1048576, 73400320, "mirror"};
  downloading.paused = true;
  downloading.resume = win_resume();
  OperationSnapshot historical = fresh;
  historical.kind = OperationKind::Install;
  historical.phase = OperationPhase::Committing;
  historical.cancellable = historical.interruptible = false;
  historical.historical = win_historical();

  // With the Windows values above, this covers both platforms' expectations. Each platform writes
  // its own keys after "platform", and an absent field is written as null, not left out: here
  // "currentBuild":null stands beside "targetBuild":2614.
  const OperationResume mac_resume{
      OperationResumeKind::Install, std::nullopt,
      MacResumeExpectation{std::nullopt, 2614, "/Applications/Morva.app", std::nullopt, "26.14"}};
  const HistoricalRequest mac_historical{
      HistoricalSelection{"v1.2", "1.2", "Morva.dmg", ReleaseArch::Arm64, PackageFormat::Dmg, std::nullopt,
                          "/tmp/Morva.zip", "Morva.zip"},
      false, HistoricalMacExpectation{std::nullopt, 1200}, "/Applications"};

  // The golden text is compared as a string, so key order counts as part of the form. It need not
  // follow the order of the struct: a completion has its outcome second, yet the JSON writes it
  // last, under the key "state".
  const struct {
    json::Json value;
    const char* golden;
  } cases[] = {
      {json::to_json(fresh),
       R"({"id":"1f-2a-3","kind":"update","phase":"preparing","progress":null,"paused":false,"historical":null,)"
       R"("resume":null,"cancellable":true,"interruptible":true})"},
      {json::to_json(downloading),
       R"({"id":"1f-2a-3","kind":"update","phase":"downloading",)"
       R"("progress":{"downloaded":1048576,"total":73400320,"source":"mirror"},"paused":true,"historical":null,)"
       R"("resume":{"kind":"perform","installRoot":"C:\\Morva","expectation":{"platform":"windows",)"
       R"("currentVersion":"25.9.0.0","targetVersion":"26.1.0.0","packageMoniker":"Tavren.Morva_26.1.0.0_x64",)"
       R"("route":"msix-sideload"}},"cancellable":true,"interruptible":true})"},
      {json::to_json(historical),
       R"({"id":"1f-2a-3","kind":"install","phase":"committing","progress":null,"paused":false,)"
       R"("historical":{"selection":{"releaseTag":"v25.1.0","version":"25.1.0","assetName":"Morva-25.1.0-x64.msix",)"
       R"("architecture":"x64","format":"msix","packageVersion":"25.1.0.0","localPath":null,"localFileName":null},)"
       R"("blockUpdates":true,"expectation":{"platform":"windows","currentPath":"C:\\Morva",)"
       R"("currentVersion":"26.1.0.0","currentSource":"msix"},"installRoot":null},)"
       R"("resume":null,"cancellable":false,"interruptible":false})"},
      {json::to_json(mac_resume),
       R"({"kind":"install","installRoot":null,"expectation":{"platform":"macos","currentBuild":null,)"
       R"("targetBuild":2614,"installPath":"/Applications/Morva.app","currentVersion":null,"targetVersion":"26.14"}})"},
      {json::to_json(mac_historical),
       R"({"selection":{"releaseTag":"v1.2","version":"1.2","assetName":"Morva.dmg","architecture":"arm64",)"
       R"("format":"dmg","packageVersion":null,"localPath":"/tmp/Morva.zip","localFileName":"Morva.zip"},)"
       R"("blockUpdates":false,"expectation":{"platform":"macos","currentPath":null,"currentBuild":1200},)"
       R"("installRoot":"/Applications"})"},
      {json::to_json(
           OperationCompletion{"a-b-c", OperationOutcome::Succeeded, OperationKind::Update, OperationPhase::Finishing}),
       R"({"id":"a-b-c","kind":"update","phase":"finishing","state":"succeeded"})"},
      {json::to_json(OperationCompletion{"a-b-c", OperationOutcome::FailedBeforeCommit, OperationKind::Install,
                                         OperationPhase::Downloading}),
       R"({"id":"a-b-c","kind":"install","phase":"downloading","state":"failed-before-commit"})"},
      {json::to_json(OperationCompletion{"a-b-c", OperationOutcome::RolledBack, OperationKind::SetInstallRoot,
                                         OperationPhase::Applying}),
       R"({"id":"a-b-c","kind":"set-install-root","phase":"applying","state":"rolled-back"})"},
      {json::to_json(OperationCompletion{"a-b-c", OperationOutcome::OutcomeUnknown, OperationKind::Adopt,
                                         OperationPhase::Committing}),
       R"({"id":"a-b-c","kind":"adopt","phase":"committing","state":"outcome-unknown"})"},
      {to_json_or_null(std::optional<OperationSnapshot>{}), "null"},
      {to_json_or_null(std::optional<OperationCompletion>{}), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(c.value), c.golden);
}

TEST(OperationKindText, ReadsTheFiveKindsAndRefusesTheRest) {
  // Round trip: the text from to_string must read back as the same kind. A kind added to
  // kOperationKinds is covered here at once, but the list in the error text below has to be
  // extended by hand.
  for (OperationKind kind : kOperationKinds) {
    auto read = read_operation_kind(json::Json(std::string(to_string(kind))));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, kind);
  }
  // Spelling is case-sensitive: "update" reads, "Update" is an unknown variant. A value that is
  // not a string is refused by its type, with an error that does not list the variants.
  EXPECT_EQ(read_operation_kind(json::Json("Update")).error(),
            "unknown variant `Update`, expected one of `install`, `update`, `uninstall`, `set-install-root`, "
            "`adopt`");
  EXPECT_EQ(read_operation_kind(json::Json(1)).error(), "invalid type: integer `1`, expected enum OperationKind");
  EXPECT_EQ(to_string(OperationPhase::Finishing), "finishing");
}

// ---- commands ----

TEST(OperationCommands, ArmDestructiveTakesOnlyUpdateAndUninstall) {
  for (OperationKind kind : kOperationKinds) {
    // A new lock for each kind, because an accepted arm leaves its operation active and would make
    // the next one fail as busy.
    Fixture f;
    LogCapture log;
    auto token = arm_destructive(f.lock, kind);
    const bool accepted = kind == OperationKind::Update || kind == OperationKind::Uninstall;
    ASSERT_EQ(token.has_value(), accepted) << to_string(kind);
    if (!accepted) {
      const CommandError e = to_frontend_error(token.error());
      EXPECT_EQ(e.code, "internal_error");
      EXPECT_EQ(e.message, "仅 update/uninstall 操作可使用破坏性令牌");
      // A refused kind must be turned away before the lock is taken, so there is no active
      // operation to clean up and no log line about one.
      EXPECT_FALSE(f.active());
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    const auto snapshot = get_operation_snapshot(f.lock);
    ASSERT_TRUE(snapshot);
    // Comparing the whole snapshot shows that arming leaves a fresh operation in preparing, with
    // no request attached and both flags true. The doubled braces are fmt's escape for literal
    // ones.
    EXPECT_EQ(json::compact(json::to_json(*snapshot)),
              fmt::format(R"({{"id":"{}","kind":"{}","phase":"preparing","progress":null,"paused":false,)"
                          R"("historical":null,"resume":null,"cancellable":true,"interruptible":true}})",
                          *token, to_string(kind)));
  }
}

TEST(OperationCommands, BeginTwiceKeepsTheFirstToken) {
  Fixture f;
  auto first = begin_operation(f.lock, OperationKind::Install);
  ASSERT_TRUE(first);
  LogCapture log;
  // The refusal concerns two kinds, and they appear in different places: the message shown to the
  // user names the running one, install, while the log line also gives the requested one, update.
  auto second = begin_operation(f.lock, OperationKind::Update);
  ASSERT_FALSE(second);
  const CommandError e = to_frontend_error(second.error());
  EXPECT_EQ(e.code, "operation_busy");
  EXPECT_EQ(e.message, "已有操作正在进行（install），请等待完成后再试");
  EXPECT_TRUE(log.contains("begin_operation rejected kind=update error=已有操作正在进行（install），请等待完成后再试"));
  EXPECT_EQ(get_operation_snapshot(f.lock)->id, *first);
  // The refused begin did not disturb the first lease, so the first token can still give it back.
  // This works because no guard has claimed it.
  EXPECT_TRUE(end_operation(f.lock, *first));
  EXPECT_FALSE(get_operation_snapshot(f.lock));
}

// The claimed guard dies at the end of its one-line block, which ends the operation and makes the
// token stale. Nothing else is active afterwards, so the refusals below come from the token and
// not from a running operation.
TEST(OperationCommands, ATokenOfAFinishedOperationIsStaleEverywhere) {
  Fixture f;
  const std::string token = *arm_destructive(f.lock, OperationKind::Update);
  { auto guard = claim_destructive_operation(f.lock, token); }
  ASSERT_FALSE(f.active());

  auto claim = claim_destructive_operation(f.lock, token);
  ASSERT_FALSE(claim);
  EXPECT_EQ(to_frontend_error(claim.error()).code, "stale_expectation");
  EXPECT_EQ(to_frontend_error(claim.error()).message, "操作令牌无效或已过期，请重新检查后再确认");

  // The same stale token gets operation_busy here, where the claim gave stale_expectation. The
  // messages differ too: this one asks the user to start the operation again, the other to check
  // again before confirming.
  auto ended = end_operation(f.lock, token);
  ASSERT_FALSE(ended);
  EXPECT_EQ(to_frontend_error(ended.error()).code, "operation_busy");
  EXPECT_EQ(to_frontend_error(ended.error()).message, "操作令牌无效或已过期，请重新发起操作");
}

// A double click must not start one destructive command twice, and the
// interface must not release the lock of an install that is running.
TEST(OperationCommands, AClaimedLeaseCannotBeClaimedAgainNorGivenBack) {
  Fixture f;
  const std::string token = *arm_destructive(f.lock, OperationKind::Update);
  auto first = claim_destructive_operation(f.lock, token);
  ASSERT_TRUE(first);
  // Moves the operation off its first phase, so that a refused claim or end that reset the record
  // would be noticed below.
  set_guard_phase(*first, OperationPhase::Applying);

  LogCapture log;
  // The token is the right one, so the refusal is "busy" and not "stale": a guard already holds
  // the lease, and a lease can be claimed once.
  auto second = claim_destructive_operation(f.lock, token);
  ASSERT_FALSE(second);
  EXPECT_EQ(to_frontend_error(second.error()).code, "operation_busy");
  EXPECT_EQ(to_frontend_error(second.error()).message, "已有操作正在进行（update），请等待完成后再试");
  EXPECT_TRUE(log.contains("destructive token rejected error=已有操作正在进行（update），请等待完成后再试"));

  auto ended = end_operation(f.lock, token);
  ASSERT_FALSE(ended);
  EXPECT_EQ(to_frontend_error(ended.error()).code, "operation_busy");
  // Neither refusal touched the record: it is still in applying with one holder, and no completion
  // was filed under the token.
  const auto active = f.active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->phase, OperationPhase::Applying);
  EXPECT_EQ(active->holders, 1u);
  EXPECT_FALSE(f.lock.find_operation_completion(token));

  // Success is set while the guard still holds the operation. After the release the completion can
  // be looked up by token and the snapshot is empty.
  first->set_succeeded();
  first->release();
  EXPECT_EQ(get_operation_completion(f.lock, token)->outcome, OperationOutcome::Succeeded);
  EXPECT_FALSE(get_operation_snapshot(f.lock));
}

TEST(OperationCommands, AGuardedOperationIsOutOfTheInterfacesReach) {
  Fixture f;
  auto guard = acquire_operation_guard(f.lock, OperationKind::SetInstallRoot);
  ASSERT_TRUE(guard);
  // This operation was taken directly by a guard, so no token was handed out, but its id is
  // visible in the snapshot. Knowing the id must not be enough to end or claim the operation.
  const std::string seen_id = get_operation_snapshot(f.lock)->id;
  EXPECT_FALSE(end_operation(f.lock, seen_id));
  EXPECT_FALSE(claim_destructive_operation(f.lock, seen_id));
  EXPECT_FALSE(claim_operation_with_token(f.lock, seen_id, OperationPhase::Committing));
  // The refused claim above asked for committing. The phase is still preparing, so a claim must be
  // accepted before its phase is applied.
  EXPECT_EQ(f.active()->phase, OperationPhase::Preparing);

  auto second = acquire_operation_guard(f.lock, OperationKind::Adopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(to_frontend_error(second.error()).message, "已有操作正在进行（set-install-root），请等待完成后再试");

  // Releasing twice is allowed: the second call finds no hold left, and so does the destructor at
  // the end of the test.
  guard->release();
  guard->release();
  EXPECT_FALSE(f.active());
}

TEST(OperationCommands, AGuardMovesItsHoldAndReleasesOnce) {
  Fixture f;
  // Declared outside the inner block so that it outlives the guard it is filled from. The block's
  // end destroys the moved-from guard while the operation has to stay active.
  std::optional<OperationGuard> moved;
  {
    auto guard = acquire_operation_guard(f.lock, OperationKind::Adopt);
    ASSERT_TRUE(guard);
    moved.emplace(std::move(*guard));
    EXPECT_FALSE(guard->holds());
  }
  EXPECT_TRUE(f.active());  // the moved-from guard released nothing
  // Capturing starts after the moved-from guard is gone, so the release line found below can come
  // only from the guard in moved.
  LogCapture log;
  moved.reset();
  EXPECT_FALSE(f.active());
  EXPECT_TRUE(log.contains("released operation lock kind=adopt token_prefix="));
}

TEST(OperationCommands, UninstallClaimsAtCommittingAndLeavesNoCompletion) {
  Fixture f;
  const std::string token = *arm_destructive(f.lock, OperationKind::Uninstall);
  {
    // This claim sets the phase in the same step, so the uninstall is past the cancellable phases
    // from the moment it is held.
    auto guard = claim_operation_with_token(f.lock, token, OperationPhase::Committing);
    ASSERT_TRUE(guard);
    // The guard of an uninstall reports that it records no completion. Hence the lookup at the end
    // finds nothing, although the guard was marked as succeeded.
    EXPECT_FALSE(guard->record_completion());
    const auto snapshot = get_operation_snapshot(f.lock);
    // Both flags follow the phase. An armed uninstall shows them as true in preparing; the claim
    // moved this one to committing, where they turn false.
    EXPECT_FALSE(snapshot->cancellable);
    EXPECT_FALSE(snapshot->interruptible);
    guard->set_succeeded();
  }
  EXPECT_FALSE(f.active());
  EXPECT_FALSE(get_operation_completion(f.lock, token));
}

// record_ambiguous_outcome takes the phase into account: in applying it leaves the outcome at
// failed-before-commit, in committing and finishing it gives outcome-unknown. The lock's own
// mark_outcome_ambiguous has no such condition, as OutcomeFollowsTheFlags shows with an operation
// that was just acquired.
TEST(OperationCommands, AmbiguousOutcomeOnlyFromTheCriticalPhases) {
  const struct {
    OperationPhase phase;
    OperationOutcome outcome;
  } cases[] = {
      {OperationPhase::Applying, OperationOutcome::FailedBeforeCommit},
      {OperationPhase::Committing, OperationOutcome::OutcomeUnknown},
      {OperationPhase::Finishing, OperationOutcome::OutcomeUnknown},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string token = *arm_destructive(f.lock, OperationKind::Update);
    {
      auto guard = claim_destructive_operation(f.lock, token);
      ASSERT_TRUE(guard);
      set_guard_phase(*guard, c.phase);
      record_operation_failure(*guard, AppError::engine("install error: Add-AppxPackage failed"));
      record_ambiguous_outcome(*guard);
    }
    // Read after the guard's block has ended the operation. The completion keeps the phase the
    // operation was in at its end, which is why each case can expect its own phase back.
    const auto completion = get_operation_completion(f.lock, token);
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->outcome, c.outcome) << to_string(c.phase);
    EXPECT_EQ(completion->phase, c.phase);
  }
}

TEST(OperationCommands, PausedPerformBecomesThePausedRecordUntilAnotherOperationRuns) {
  Fixture f;
  const std::string token = *begin_operation(f.lock, OperationKind::Update);
  {
    // A lease from begin_operation can be claimed in the same way as one from arm_destructive.
    auto guard = claim_destructive_operation(f.lock, token);
    ASSERT_TRUE(guard);
    set_guard_phase(*guard, OperationPhase::Downloading);
    // The request and the progress are set before the operation ends because the paused record is
    // made from them: both are expected back unchanged below.
    ASSERT_TRUE(f.lock.attach_perform_request(token, win_resume()));
    ASSERT_TRUE(f.lock.update_operation_progress(token, {10, 100, "mirror"}));
    // The lambda takes the place of the downloader and answers whether it took the pause. On true
    // the operation is marked paused; on false the pause is refused.
    EXPECT_TRUE(f.lock.pause_operation_download(token, [] { return true; }));
    EXPECT_TRUE(get_operation_snapshot(f.lock)->paused);
    // The download gave up because of the pause.
    record_operation_failure(*guard, AppError::engine("io error: download cancelled"));
  }
  // A paused download still completes as a failure before commit. What is needed to resume it is
  // kept apart from the completion, in the paused record.
  EXPECT_EQ(get_operation_completion(f.lock, token)->outcome, OperationOutcome::FailedBeforeCommit);
  const auto paused = get_paused_operation_snapshot(f.lock);
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  EXPECT_EQ(paused->resume, win_resume());
  EXPECT_EQ(paused->progress, (OperationProgress{10, 100, "mirror"}));

  // Beginning an operation does not forget the paused record, even when the kind is the same. What
  // does forget it is listed in PausedRecordLifecycle below.
  auto other = begin_operation(f.lock, OperationKind::Update);
  ASSERT_TRUE(other);
  EXPECT_FALSE(get_paused_operation_snapshot(f.lock));
  ASSERT_TRUE(end_operation(f.lock, *other));
  EXPECT_TRUE(get_paused_operation_snapshot(f.lock));  // only hidden while the lease was active
}

// A pause that was taken is not enough for a paused record: the failure must also be the one a
// stopped download gives. "io error: download cancelled" counts in the test above; a checksum
// error does not, since resuming would not continue a paused download.
TEST(OperationCommands, AFailureOtherThanAPauseLeavesNoPausedRecord) {
  Fixture f;
  const std::string token = *begin_operation(f.lock, OperationKind::Update);
  {
    auto guard = claim_destructive_operation(f.lock, token);
    ASSERT_TRUE(f.lock.pause_operation_download(token, [] { return true; }));
    record_operation_failure(*guard, AppError::engine("failed to parse checksums: invalid line"));
  }
  EXPECT_FALSE(get_paused_operation_snapshot(f.lock));
}

// ---- records, pause and outcomes ----

// The paused-record lifecycle, as a table of steps on one lock.
TEST(OperationRecords, PausedRecordLifecycle) {
  enum class Step { Pause, PauseRefused, Cancel, ProgressUpdate, AttachSame, AttachOther, Discard };
  struct Run {
    const char* name;
    std::vector<Step> steps;
    bool succeeded;
    bool paused_record_after;  // after this second operation ends
  };
  const Run runs[] = {
      {"same request resumes and keeps the record through progress",
       {Step::AttachSame, Step::ProgressUpdate},
       false,
       true},
      {"same request that succeeds forgets it", {Step::AttachSame, Step::ProgressUpdate}, true, false},
      {"another request forgets it at its first progress", {Step::AttachOther, Step::ProgressUpdate}, false, false},
      {"a request without progress leaves it", {Step::AttachOther}, false, true},
      {"discard forgets it", {Step::Discard}, false, false},
      {"cancel forgets it", {Step::Cancel}, false, false},
      {"pause then cancel: no new record",
       {Step::AttachOther, Step::Pause, Step::Cancel, Step::ProgressUpdate},
       false,
       false},
      {"a refused pause marks nothing", {Step::AttachOther, Step::PauseRefused, Step::ProgressUpdate}, false, false},
      {"pause again makes the new one the record", {Step::AttachOther, Step::ProgressUpdate, Step::Pause}, false, true},
  };
  for (const Run& run : runs) {
    Fixture f;
    // First: a perform that ends paused.
    const std::string first = *begin_operation(f.lock, OperationKind::Update);
    {
      auto guard = claim_destructive_operation(f.lock, first);
      ASSERT_TRUE(f.lock.attach_perform_request(first, win_resume()));
      ASSERT_TRUE(f.lock.pause_operation_download(first, [] { return true; }));
      record_operation_failure(*guard, AppError::engine("download cancelled"));
    }
    // The record has to exist before the second operation begins; otherwise the runs that expect
    // it to be gone would pass without having tested anything.
    ASSERT_TRUE(get_paused_operation_snapshot(f.lock)) << run.name;

    // Second: the steps of the run, then the end with a pause-caused failure
    // (which only counts when a pause was taken).
    const std::string second = *begin_operation(f.lock, OperationKind::Update);
    {
      auto guard = claim_destructive_operation(f.lock, second);
      for (Step step : run.steps) {
        // The pause callback returns whether the downloader took the pause, so a pause can be
        // refused from either side. The cancel callback returns nothing: once the lock accepts the
        // token and the phase, the cancel counts as done.
        switch (step) {
          case Step::Pause: EXPECT_TRUE(f.lock.pause_operation_download(second, [] { return true; })); break;
          case Step::PauseRefused: EXPECT_FALSE(f.lock.pause_operation_download(second, [] { return false; })); break;
          case Step::Cancel: EXPECT_TRUE(f.lock.cancel_operation_download(second, [] {})); break;
          case Step::ProgressUpdate: ASSERT_TRUE(f.lock.update_operation_progress(second, {1, 2, "mirror"})); break;
          case Step::AttachSame: ASSERT_TRUE(f.lock.attach_perform_request(second, win_resume())); break;
          case Step::AttachOther: ASSERT_TRUE(f.lock.attach_perform_request(second, win_resume("27.0.0.0"))); break;
          case Step::Discard: f.lock.discard_paused_operation(); break;
        }
      }
      // A run that succeeds records no failure. One that does not ends with the error of a stopped
      // download, so whether it leaves a new record depends on the pause steps alone.
      guard->set_succeeded(run.succeeded);
      if (!run.succeeded) record_operation_failure(*guard, AppError::engine("download cancelled"));
    }
    // Read after the guard's block, because a paused record is hidden while an operation is active
    // and the answer would be empty for every run.
    EXPECT_EQ(get_paused_operation_snapshot(f.lock).has_value(), run.paused_record_after) << run.name;
  }
}

TEST(OperationRecords, ResumeMatchingComparesEveryField) {
  // Serves the "platform" case, which takes over its expectation and leaves the kind and the
  // install root of the Windows request as they were.
  OperationResume mac{OperationResumeKind::Perform, std::nullopt,
                      MacResumeExpectation{1, 2, std::nullopt, std::nullopt, "2"}};
  const struct {
    const char* name;
    // Edits a request that starts out equal to the paused one, so one differing field decides the
    // result. The std::get<0> edits reach into the Windows expectation and would throw on a mac
    // one.
    std::function<void(OperationResume&)> change;
    bool resumes;
  } cases[] = {
      {"equal", [](OperationResume&) {}, true},
      {"kind", [](OperationResume& r) { r.kind = OperationResumeKind::Install; }, false},
      {"install root", [](OperationResume& r) { r.install_root = std::nullopt; }, false},
      {"current version absent", [](OperationResume& r) { std::get<0>(r.expectation).current_version.reset(); }, false},
      {"route", [](OperationResume& r) { std::get<0>(r.expectation).route = "portable-fallback"; }, false},
      {"platform", [&](OperationResume& r) { r.expectation = mac.expectation; }, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string first = *begin_operation(f.lock, OperationKind::Update);
    {
      auto guard = claim_destructive_operation(f.lock, first);
      ASSERT_TRUE(f.lock.attach_perform_request(first, win_resume()));
      ASSERT_TRUE(f.lock.pause_operation_download(first, [] { return true; }));
      record_operation_failure(*guard, AppError::engine("download cancelled"));
    }
    const std::string second = *begin_operation(f.lock, OperationKind::Update);
    OperationResume request = win_resume();
    c.change(request);
    ASSERT_TRUE(f.lock.attach_perform_request(second, request));
    // Whether a request continues the paused one is decided when it is attached: the second
    // operation has not been claimed and has reported no progress.
    EXPECT_EQ(f.active()->resumes_paused, c.resumes) << c.name;
  }

  // A paused record of another kind is never continued.
  Fixture f;
  const std::string first = *begin_operation(f.lock, OperationKind::Install);
  {
    auto guard = claim_destructive_operation(f.lock, first);
    ASSERT_TRUE(f.lock.attach_historical_request(first, win_historical()));
    ASSERT_TRUE(f.lock.pause_operation_download(first, [] { return true; }));
    record_operation_failure(*guard, AppError::engine("download cancelled"));
  }
  // The same kind and an equal historical request do continue the paused install. This shows that
  // the refusal at the end comes from the kind, because the same historical request is attached
  // there to an update.
  const std::string same_kind = *begin_operation(f.lock, OperationKind::Install);
  ASSERT_TRUE(f.lock.attach_historical_request(same_kind, win_historical()));
  EXPECT_TRUE(f.active()->resumes_paused);
  ASSERT_TRUE(end_operation(f.lock, same_kind));
  const std::string other_kind = *begin_operation(f.lock, OperationKind::Update);
  ASSERT_TRUE(f.lock.attach_historical_request(other_kind, win_historical()));
  EXPECT_FALSE(f.active()->resumes_paused);
}

TEST(OperationRecords, OutcomeFollowsTheFlags) {
  // Bits to combine. The loop applies them in the order of their values, so a combination says
  // which marks are set, not when; StartedAgain exists to place a second start after the rollback.
  enum Mark { Started = 1, RolledBack = 2, Ambiguous = 4, StartedAgain = 8 };
  // Success outranks the marks. Failing that, an ambiguous mark gives outcome-unknown. Otherwise a
  // mutation that was started counts as unknown until it is rolled back, and one that was not
  // started gives failed-before-commit. Started | RolledBack | StartedAgain is 1 + 2 + 8 = 11: the
  // rollback covers the first mutation, the later start opens another, and the outcome is unknown
  // again.
  const struct {
    int marks;
    bool succeeded;
    OperationOutcome outcome;
  } cases[] = {
      {0, false, OperationOutcome::FailedBeforeCommit},
      {Started, false, OperationOutcome::OutcomeUnknown},
      {Started | RolledBack, false, OperationOutcome::RolledBack},
      {Started | RolledBack | Ambiguous, false, OperationOutcome::OutcomeUnknown},
      {RolledBack, false, OperationOutcome::FailedBeforeCommit},  // no rollback without a mutation
      {Started | RolledBack | StartedAgain, false, OperationOutcome::OutcomeUnknown},
      {Ambiguous, false, OperationOutcome::OutcomeUnknown},
      {Started | Ambiguous, true, OperationOutcome::Succeeded},
      {0, true, OperationOutcome::Succeeded},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Taken straight from the lock without a guard, so the marks and the completion are driven by
    // the token alone and no destructor ends the operation before the last check.
    const std::string token = *f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
    if (c.marks & Started) {
      ASSERT_TRUE(f.lock.mark_mutation_started(token));
    }
    if (c.marks & RolledBack) {
      ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));
    }
    if (c.marks & Ambiguous) {
      ASSERT_TRUE(f.lock.mark_outcome_ambiguous(token));
    }
    if (c.marks & StartedAgain) {
      ASSERT_TRUE(f.lock.mark_mutation_started(token));
    }
    auto completion = f.lock.record_operation_completion(token, c.succeeded);
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->outcome, c.outcome) << "marks=" << c.marks;
    EXPECT_TRUE(f.active());  // recording does not release
  }
}

TEST(OperationRecords, MarksLogOnceEach) {
  Fixture f;
  const std::string token = *f.lock.acquire_operation_lock(OperationKind::Adopt, OperationLock::Lease::Attached);
  // Log lines identify an operation by the first eight characters of its token, not by the whole
  // token. For a shorter token substr returns all of it.
  const std::string prefix = token.substr(0, 8);
  LogCapture log;
  ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));  // nothing started: silent
  EXPECT_TRUE(log.lines().empty());
  // The second round succeeds like the first but logs nothing, since both marks are already set.
  // Of the six mark calls in this test three leave a line: the first start, the first ambiguous
  // mark and the rollback that follows a start.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f.lock.mark_mutation_started(token));
    ASSERT_TRUE(f.lock.mark_outcome_ambiguous(token));
  }
  ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("operation mutation started kind=adopt token_prefix=" + prefix), std::string::npos);
  EXPECT_NE(lines[1].find("operation outcome became ambiguous kind=adopt token_prefix=" + prefix), std::string::npos);
  EXPECT_NE(lines[2].find("operation mutation rolled back kind=adopt token_prefix=" + prefix), std::string::npos);
}

// An operation carries one request at a time, whichever was attached last. Both directions are
// checked, because replacing one kind of request does not prove that the other is cleared too.
TEST(OperationRecords, AttachingOneRequestClearsTheOther) {
  Fixture f;
  const std::string token = *f.lock.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached);
  ASSERT_TRUE(f.lock.attach_perform_request(token, win_resume()));
  ASSERT_TRUE(f.lock.attach_historical_request(token, win_historical()));
  auto snapshot = *f.lock.get_operation_snapshot();
  EXPECT_FALSE(snapshot.resume);
  EXPECT_EQ(snapshot.historical, win_historical());
  ASSERT_TRUE(f.lock.attach_perform_request(token, win_resume()));
  // The snapshot is a copy taken at one moment, so it has to be fetched again after the second
  // attach.
  snapshot = *f.lock.get_operation_snapshot();
  EXPECT_FALSE(snapshot.historical);
  EXPECT_EQ(snapshot.resume, win_resume());
}

TEST(OperationRecords, ProgressClearsPausedUnlessAPauseWasRequested) {
  Fixture f;
  const std::string token = *f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
  // The operation has just been acquired: a pause does not need the phase to have reached
  // downloading.
  ASSERT_TRUE(f.lock.pause_operation_download(token, [] { return true; }));
  // A download may still report progress between the pause request and its actual stop. Such a
  // report must not make the operation look as if it were running again.
  ASSERT_TRUE(f.lock.update_operation_progress(token, {5, 9, "official"}));
  EXPECT_TRUE(f.lock.get_operation_snapshot()->paused);
  int cancels = 0;
  // The cancel runs its callback once and withdraws the pause request along with the paused mark.
  // That is why the progress report at the end of this test, {6, 9}, finds nothing to keep it
  // paused.
  EXPECT_TRUE(f.lock.cancel_operation_download(token, [&] { ++cancels; }));
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(f.lock.get_operation_snapshot()->paused);
  {
    // Pausing and cancelling are refused past "applying" and for another
    // token; the downloader is not asked.
    ASSERT_TRUE(f.lock.set_operation_phase(token, OperationPhase::Committing));
    // Counts callbacks over the four refused calls. The pause lambdas would answer true if they
    // were run, so a refusal can come only from the lock.
    int asked = 0;
    EXPECT_FALSE(f.lock.pause_operation_download(token, [&] { return ++asked, true; }));
    EXPECT_FALSE(f.lock.cancel_operation_download(token, [&] { ++asked; }));
    // Back to applying, where pausing and cancelling are still accepted, so that the next two
    // refusals are caused by the token alone. An empty token is treated like any other wrong one.
    ASSERT_TRUE(f.lock.set_operation_phase(token, OperationPhase::Applying));
    EXPECT_FALSE(f.lock.pause_operation_download("other", [&] { return ++asked, true; }));
    EXPECT_FALSE(f.lock.cancel_operation_download("", [&] { ++asked; }));
    EXPECT_EQ(asked, 0);
  }
  // Without a pause request, progress reports keep it unpaused.
  ASSERT_TRUE(f.lock.update_operation_progress(token, {6, 9, "official"}));
  EXPECT_FALSE(f.lock.get_operation_snapshot()->paused);
  EXPECT_EQ(f.lock.get_operation_snapshot()->progress, (OperationProgress{6, 9, "official"}));
}

TEST(OperationRecords, TheCompletionRingKeepsTheSixteenNewest) {
  Fixture f;
  std::vector<std::string> tokens;
  // Seventeen completions go into sixteen places: the one at index 0 is pushed out, and those at 1
  // to 16 can still be found.
  for (int i = 0; i < 17; ++i) {
    const std::string token = *f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
    ASSERT_TRUE(f.lock.record_operation_completion(token, true));
    // Recording a completion does not free the lock. Without this release the next acquire would
    // be refused, and its result is dereferenced unchecked.
    f.lock.release_guarded_operation(token);
    tokens.push_back(token);
  }
  EXPECT_FALSE(get_operation_completion(f.lock, tokens[0]));
  for (int i = 1; i < 17; ++i) EXPECT_TRUE(get_operation_completion(f.lock, tokens[i])) << i;
  EXPECT_FALSE(get_operation_completion(f.lock, "no-such-token"));

  // Two completions under one id: the newer answers.
  const std::string token = *f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
  ASSERT_TRUE(f.lock.record_operation_completion(token, false));
  // The phase moves on between the two recordings, so the newer entry differs from the older in
  // phase as well as in outcome and the comparison below can tell them apart.
  ASSERT_TRUE(f.lock.set_operation_phase(token, OperationPhase::Finishing));
  ASSERT_TRUE(f.lock.record_operation_completion(token, true));
  EXPECT_EQ(
      *get_operation_completion(f.lock, token),
      (OperationCompletion{token, OperationOutcome::Succeeded, OperationKind::Update, OperationPhase::Finishing}));
}

TEST(OperationRecords, EveryTokenOperationRefusesAnotherTokenAndChangesNothing) {
  using Call = std::function<Expected<void, OplockError>(OperationLock&)>;
  const std::string wrong = "0-0-0";
  const struct {
    const char* name;
    Call call;
  } calls[] = {
      {"progress",
       [&](OperationLock& l) {
         return l.update_operation_progress(wrong, {1, 1, "x"});
       }},
      {"perform request", [&](OperationLock& l) { return l.attach_perform_request(wrong, win_resume()); }},
      {"historical request", [&](OperationLock& l) { return l.attach_historical_request(wrong, win_historical()); }},
      {"started", [&](OperationLock& l) { return l.mark_mutation_started(wrong); }},
      {"rolled back", [&](OperationLock& l) { return l.mark_mutation_rolled_back(wrong); }},
      {"ambiguous", [&](OperationLock& l) { return l.mark_outcome_ambiguous(wrong); }},
      {"terminal pause", [&](OperationLock& l) { return l.confirm_terminal_pause(wrong); }},
      {"phase", [&](OperationLock& l) { return l.set_operation_phase(wrong, OperationPhase::Committing); }},
      {"completion",
       [&](OperationLock& l) -> Expected<void, OplockError> {
         // The completion call returns a value on success where the others return nothing. The
         // wrapper drops that value and passes the error on, so one table can hold them all.
         auto r = l.record_operation_completion(wrong, true);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const auto& c : calls) {
    Fixture f;
    const std::string token = *f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
    // Taken before the call and compared as a whole afterwards, so a call that reports the wrong
    // token but has already changed, say, the phase is caught.
    const auto before = f.lock.get_operation_snapshot();
    EXPECT_EQ(c.call(f.lock).error(), OplockError::invalid_token()) << c.name;
    EXPECT_EQ(f.lock.get_operation_snapshot(), before) << c.name;
    // A refused recording must not file a completion under the wrong token either; the snapshot
    // would not show that.
    EXPECT_FALSE(f.lock.find_operation_completion(wrong)) << c.name;
  }
}

TEST(OperationCommands, APoisonedStateAnswersBusyAndEmpty) {
  Fixture f;
  const std::string token = *begin_operation(f.lock, OperationKind::Update);
  try {
    // The exception leaves this block while the hold is alive, and the hold, destroyed during
    // unwinding, marks the state as poisoned. A hold that ends normally, as in Fixture::active,
    // does not.
    auto hold = f.lock.hold();
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  // Poisoning comes before the usual checks: this begin would otherwise be refused because an
  // update is active, and the claim below has a valid token. Both report the poisoned mutex
  // instead.
  const auto busy = to_frontend_error(begin_operation(f.lock, OperationKind::Update).error());
  EXPECT_EQ(busy.code, "operation_busy");
  EXPECT_EQ(busy.message, "无法获取操作锁：operation mutex poisoned");
  EXPECT_EQ(to_frontend_error(claim_destructive_operation(f.lock, token).error()).message,
            "无法获取操作锁：operation mutex poisoned");
  EXPECT_EQ(to_frontend_error(end_operation(f.lock, token).error()).code, "operation_busy");
  // The queries have no error to return, so they answer as if nothing were there, although the
  // begun operation was not ended.
  EXPECT_FALSE(get_operation_snapshot(f.lock));
  EXPECT_FALSE(get_paused_operation_snapshot(f.lock));
  EXPECT_FALSE(get_operation_completion(f.lock, token));
}

}  // namespace
}  // namespace morva
