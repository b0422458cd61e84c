/*
 * Drives retry_ancillary, which repeats follow-up steps of an install or uninstall: recording or
 * clearing provenance, cleaning metadata and purging user data. A fake probe and a fake cleanup
 * stand in for the system, while provenance, settings and the operation lock are the real ones
 * under an isolated home. A step that fails is reported inside a successful result, with the
 * action to try again; an error is returned only when the request itself is refused. A purge also
 * needs the request flag, a confirmation and the token of an armed uninstall.
 */
#include "src/app/win/ancillary_retry.hpp"

#include <gtest/gtest.h>

#include "src/app/ops/operation.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/commands/ancillary.hpp"
#include "src/commands/state.hpp"
#include "tests/support/fake_install_probe.hpp"
#include "tests/support/fake_portable_cleanup.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using morva_win_engine::EngineError;
using testing::FakeInstallProbe;
using testing::FakePortableCleanup;
using testing::IsolatedHome;
using testing::write_file;

// Must match the refusal text exactly, since the tests compare it whole.
constexpr const char* kNoAction =
    "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / cleanup_metadata / purge_user_data）";

// The members start afresh for each test, so no record, lease or call count carries over. The
// state is built after the home, which is declared first.
struct Retry : ::testing::Test {
  IsolatedHome home;
  FakeInstallProbe probe;
  FakePortableCleanup cleanup;
  // The cleanup the retries use: `cleanup` unless a test names another.
  PortableCleanup* cleanup_used = &cleanup;
  std::unique_ptr<ManagerState> state = std::make_unique<ManagerState>();

  // The defaults describe a request with no purge, confirmation, token or path, so a test names
  // only what it is about. Mind the order: the path comes last here but goes into the request
  // before the purge flag.
  Expected<AncillaryRetryResult, AppError> retry(std::vector<std::string> actions, bool purge = false,
                                                 std::optional<bool> confirm = std::nullopt,
                                                 std::optional<std::string> token = std::nullopt,
                                                 std::optional<std::string> path = std::nullopt) {
    return retry_ancillary(*state, probe, *cleanup_used,
                           AncillaryRetryRequest{std::move(actions), std::move(path), purge}, confirm,
                           std::move(token));
  }
  // Arming takes the lock with an unclaimed lease and returns its token. From then on a retry
  // without that token is turned away as busy, until the lease is claimed by a purge or ended.
  std::string arm_uninstall() { return *arm_destructive(state->operation_lock, OperationKind::Uninstall); }
  std::string install_root() const { return load_settings().settings.install_root; }
};

TEST_F(Retry, ActionsRunInTheirFixedOrderOnceEach) {
  // The probe reports an install at the very folder the settings name, so there is something for
  // record_provenance to record.
  probe.with_install(install_root(), FakeInstallProbe::portable(install_root(), "26.1.0.0"));
  // Cleanup is asked for first and twice, next to an unknown name. The message still puts the
  // record first, the cleanup runs once, and the unknown name is ignored because others are valid.
  auto result = retry({"cleanup_metadata", "record_provenance", "cleanup_metadata", "no_such_action"});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->message, "托管记录已重新写入; Portable metadata cleanup completed.");
  EXPECT_EQ(cleanup.metadata_calls(), 1);
  // Compares the whole text, so a renamed key, a changed order or a null left out is noticed.
  EXPECT_EQ(
      json::compact(json::to_json(*result)),
      R"({"outcome":{"primaryOk":true,"appState":"present","installClass":"managed","path":null,)"
      R"("provenance":{"state":"ok","detail":null},"cleanup":{"state":"ok","detail":null},)"
      R"("warnings":[],"recoveryActions":[]},"message":"托管记录已重新写入; Portable metadata cleanup completed."})");
  ASSERT_EQ(load_provenance().store.managed.size(), 1u);
  EXPECT_EQ(load_provenance().store.managed[0].source, "manager-installed-recovery");
  // The lock taken for the retry has to be free again once the result is back.
  EXPECT_FALSE(state->operation_lock.is_operation_busy());
}

TEST_F(Retry, NothingToRecordIsReportedButNoFailure) {
  // The probe knows of no install, so the step fails inside a successful result and offers the
  // same action again.
  auto result = retry({"record_provenance"});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->outcome.app_state, "absent");
  EXPECT_EQ(result->outcome.provenance, ancillary_step_failed("未检测到可记录的 Morva 安装"));
  EXPECT_EQ(result->outcome.recovery_actions, std::vector<std::string>{"record_provenance"});
  EXPECT_EQ(result->message, "未检测到 Morva，无法写入托管记录");
}

TEST_F(Retry, ClearProvenanceDropsRecordsOfVanishedFoldersOrOfThePath) {
  const std::filesystem::path kept = home.root() / "kept";
  std::filesystem::create_directories(kept);
  ProvenanceStore store;
  // Only the first record names a folder that exists, so clearing without a path takes the three
  // records down to one.
  store.managed = {{kept.string(), 1, "adopted-external", 1},
                   {(home.root() / "gone").string(), 2, "adopted-external", 2},
                   {"C:\\Morva", 3, "manager-installed-msix", 3}};
  ASSERT_TRUE(save_provenance(store));

  auto stale = retry({"clear_provenance"});
  ASSERT_TRUE(stale) << stale.error().to_string();
  EXPECT_EQ(stale->message, "陈旧托管记录已清除");
  EXPECT_EQ(stale->outcome.provenance, (AncillaryStep{"ok", std::nullopt}));
  ASSERT_EQ(load_provenance().store.managed.size(), 1u);
  EXPECT_EQ(load_provenance().store.managed[0].path, kept.string());

  // With a path only its exact record goes; clearing after recording
  // replaces the recording's step.
  ASSERT_TRUE(save_provenance(store));
  // Clearing is listed first but runs second. Recording fails as nothing is installed, then the
  // clear overwrites that failed step, so the state ends as "ok" while the message keeps both
  // texts.
  auto exact = retry({"clear_provenance", "record_provenance"}, false, std::nullopt, std::nullopt, "C:\\Morva");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->message, "未检测到 Morva，无法写入托管记录; 陈旧托管记录已清除");
  EXPECT_EQ(exact->outcome.provenance.state, "ok");
  EXPECT_EQ(exact->outcome.path, "C:\\Morva");
  // Three records less the exact match leave two; the one for the vanished folder stays, because a
  // given path replaces the search for stale records.
  EXPECT_EQ(load_provenance().store.managed.size(), 2u);
}

TEST_F(Retry, AFailedClearIsReportedWithItsRecoveryAction) {
  // A folder in the place of the provenance file makes the write fail.
  std::filesystem::create_directories(home.data_dir() / "provenance.json");
  auto result = retry({"clear_provenance"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome.provenance.state, "failed");
  EXPECT_TRUE(result->outcome.provenance.detail->starts_with("write provenance: "));
  EXPECT_EQ(result->outcome.recovery_actions, std::vector<std::string>{"clear_provenance"});
  EXPECT_EQ(result->message, "清除托管记录仍失败: " + *result->outcome.provenance.detail);
}

TEST_F(Retry, MetadataCleanupFailuresAndWarnings) {
  // A cleanup that finishes with warnings still counts as a failed step: the warning is passed on
  // and the action is offered again.
  cleanup.with_metadata_result(FakePortableCleanup::report({"Start Menu shortcut cleanup failed: denied"}));
  auto partial = retry({"cleanup_metadata"});
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->outcome.cleanup, ancillary_step_failed("Portable metadata cleanup completed with warnings."));
  EXPECT_EQ(partial->outcome.warnings, std::vector<std::string>{"Start Menu shortcut cleanup failed: denied"});
  EXPECT_EQ(partial->outcome.recovery_actions, std::vector<std::string>{"cleanup_metadata"});
  EXPECT_EQ(partial->message, "Portable metadata cleanup completed with warnings.");

  // An error from the cleanup is wrapped on its way out, so the detail gains the prefixes "update
  // engine error: install error: " before the original words.
  cleanup.with_metadata_result(std::unexpected(EngineError::install("registry locked")));
  auto failed = retry({"cleanup_metadata"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome.cleanup, ancillary_step_failed("update engine error: install error: registry locked"));
  EXPECT_EQ(failed->message, "元数据清理失败: update engine error: install error: registry locked");

  // Without the system layer's cleanup, it says so.
  UnavailablePortableCleanup unavailable_cleanup;
  // The fixture now points at a local object, which is sound because it lives until the test ends
  // and no retry comes after that.
  cleanup_used = &unavailable_cleanup;
  auto unavailable = retry({"cleanup_metadata"});
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->message,
            "元数据清理失败: update engine error: install error: portable cleanup is not available yet");
}

TEST_F(Retry, APurgeNeedsConfirmationAndAnArmedUninstall) {
  // One token serves all the refusals below, which works only because a refused purge leaves the
  // lease unclaimed.
  const std::string token = arm_uninstall();
  // A confirmation left out is treated like an explicit false, even with the right token.
  for (std::optional<bool> confirm : {std::optional<bool>{}, std::optional<bool>(false)}) {
    auto refused = retry({"purge_user_data"}, true, confirm, token);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AppError::Kind::Internal);
    EXPECT_EQ(refused.error().message, "清除用户数据需要二次确认（confirm=true）");
  }
  // The confirmation is given here, so the missing token is what stops the purge.
  auto no_token = retry({"purge_user_data"}, true, true);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().message, "清除用户数据需要破坏性令牌（先 arm_destructive uninstall）");

  // A token that does not match the lease has its own error kind, which sets it apart from a
  // missing one.
  auto stale = retry({"purge_user_data"}, true, true, "not-the-token");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, AppError::Kind::StaleExpectation);
  EXPECT_EQ(cleanup.purge_calls(), 0);
  // The lease is still there, unclaimed.
  EXPECT_TRUE(state->operation_lock.hold().active()->is_unclaimed_lease());

  // Without purgeUserData the purge is not even considered.
  auto not_requested = retry({"purge_user_data"});
  ASSERT_FALSE(not_requested);
  EXPECT_EQ(not_requested.error().kind, AppError::Kind::OperationBusy);  // the armed lease holds the lock
  ASSERT_TRUE(end_operation(state->operation_lock, token));
  not_requested = retry({"purge_user_data"});
  ASSERT_FALSE(not_requested);
  EXPECT_EQ(not_requested.error().message, kNoAction);
  EXPECT_EQ(cleanup.purge_calls(), 0);
}

TEST_F(Retry, AConfirmedPurgeRunsOnTheClaimedLeaseAndLeavesNoCompletion) {
  // Each row pairs what the fake purge returns with the step, warnings, recovery actions and
  // message expected from it. The first two rows expect the same outcome, and the last two offer
  // the purge again.
  const struct {
    Expected<UserDataPurge, EngineError> purge;
    std::vector<std::string> warnings;
    AncillaryStep step;
    std::vector<std::string> recovery;
    std::string message;
  } cases[] = {
      {UserDataPurge::Deleted, {}, ancillary_step_ok("user data purged"), {}, "用户数据已清除"},
      // A folder that was not there is purged all the same.
      {UserDataPurge::NotPresent, {}, ancillary_step_ok("user data purged"), {}, "用户数据已清除"},
      // Without a home folder nothing could be deleted: a failure to retry.
      {UserDataPurge::NoHomeFolder,
       {std::string(kPurgeWithoutHome)},
       ancillary_step_failed(kPurgeWithoutHome),
       {"purge_user_data"},
       "清除用户数据仍失败: User data purge requested but home directory was not available."},
      {std::unexpected(EngineError::io("remove .morva: busy")),
       {},
       ancillary_step_failed("update engine error: io error: remove .morva: busy"),
       {"purge_user_data"},
       "清除用户数据仍失败: update engine error: io error: remove .morva: busy"},
  };
  for (const auto& c : cases) {
    cleanup.with_purge_result(c.purge, c.warnings);
    // The purge uses up its lease, so each row needs a token of its own.
    const std::string token = arm_uninstall();
    // The purge is listed first but runs after the metadata cleanup, as the message shows. Both
    // report in the cleanup step, so what remains there is the purge's result.
    auto result = retry({"purge_user_data", "cleanup_metadata"}, true, true, token);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->outcome.cleanup, c.step) << c.message;
    EXPECT_EQ(result->outcome.recovery_actions, c.recovery);
    EXPECT_EQ(result->outcome.warnings, c.warnings);
    EXPECT_EQ(result->message, "Portable metadata cleanup completed.; " + c.message);
    EXPECT_FALSE(state->operation_lock.is_operation_busy());
    // Asking with the token afterwards finds nothing, whether the purge worked or failed.
    EXPECT_EQ(get_operation_completion(state->operation_lock, token), std::nullopt);
  }
}

TEST_F(Retry, ThePurgeHoldsTheLeaseInCommitting) {
  // Notes the lock's phase at the moment of the purge, which cannot be seen afterwards because the
  // lock is free again; the call then goes on to the usual fake.
  struct Observer : FakePortableCleanup {
    OperationLock* lock = nullptr;
    std::optional<OperationPhase> phase_seen;
    Expected<UserDataPurge, EngineError> purge_user_data(std::vector<std::string>& warnings) override {
      phase_seen = lock->current_operation_phase();
      return FakePortableCleanup::purge_user_data(warnings);
    }
  };
  Observer observer;
  // Has to be set before the retry, as the override follows the pointer unchecked.
  observer.lock = &state->operation_lock;
  cleanup_used = &observer;
  ASSERT_TRUE(retry({"purge_user_data"}, true, true, arm_uninstall()));
  EXPECT_EQ(observer.phase_seen, OperationPhase::Committing);
}

TEST_F(Retry, AnotherOperationKeepsTheRetryOut) {
  // An install holds the lock, so even a retry that needs no token is refused before any cleanup
  // is called.
  ASSERT_TRUE(state->operation_lock.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached));
  auto busy = retry({"cleanup_metadata"});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, AppError::Kind::OperationBusy);
  EXPECT_EQ(cleanup.metadata_calls(), 0);
}

// Names are matched by case and in full: "Record_Provenance" and "purge" count as unknown, and a
// request with only such names is refused like an empty one.
TEST_F(Retry, UnknownActionsAloneRunNothing) {
  for (const std::vector<std::string>& actions : {std::vector<std::string>{}, {"Record_Provenance", "purge"}}) {
    auto result = retry(actions);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AppError::Kind::Internal);
    EXPECT_EQ(result.error().message, kNoAction);
  }
  // The refusals must not leave the lock taken, or later operations would be kept out.
  EXPECT_FALSE(state->operation_lock.is_operation_busy());
}

}  // namespace
}  // namespace morva
