/*
 * Turns the end of a background job into its command's answer, and supplies a set of jobs that
 * refuse every request. A completion takes the job's end and the operation guard by value and
 * folds a failure as a task into the job's own error. Staging records nothing and lets its guard
 * go at once; the other completions put the outcome on the guard or its lock first and release
 * afterwards. What is recorded for a failure depends on the error and, for an install, also on the
 * phase the lock is in.
 */
#include "src/app/mac/mac_jobs.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/app/store/user_env.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace {

AppError unavailable() { return AppError::internal("the macOS update jobs are not part of this build"); }

bool is_stale(const AppError& error) { return error.kind == AppError::Kind::StaleExpectation; }

// The error's text is classified, not its kind, so a cancellation is recognised only as long as
// the classifier knows its wording.
bool is_cancelled(const AppError& error) { return classify_engine_error(error.to_string()) == error_code::kCancelled; }

bool past_interruptible(const OperationLock& lock) {
  const OperationPhase phase = lock.current_operation_phase();
  return phase == OperationPhase::Committing || phase == OperationPhase::Finishing;
}

// A record the lock refuses is logged and nothing more, so the command still returns the job's own
// answer.
template <typename T>
void log_failure(const Expected<T, OplockError>& result, std::string_view text) {
  if (!result) LOG_ERROR(kCommandsLogTarget, "{}{}", text, result.error().to_string());
}

// The failure of a claimed operation before its guard records it: a pause
// that ended the run is confirmed, a stale expectation forgets the paused
// operation.
void settle_claimed_failure(TerminalOperationGuard& guard, const AppError& error) {
  record_operation_failure(guard, error);
  if (is_stale(error)) guard.lock().discard_paused_operation();
}

}  // namespace

Expected<MacPlanResponse, AppError> UnavailableMacJobs::plan(std::optional<uint64_t>) {
  return std::unexpected(unavailable());
}
Expected<MacStageResult, AppError> UnavailableMacJobs::stage(std::optional<uint64_t>) {
  return std::unexpected(unavailable());
}
Expected<MacPerformResult, AppError> UnavailableMacJobs::perform(const std::string&,
                                                                 const MacPerformResumeExpectation&) {
  return std::unexpected(unavailable());
}
Expected<MacInstallStatus, AppError> UnavailableMacJobs::install(const std::string&, uint64_t, const std::string&) {
  return std::unexpected(unavailable());
}
Expected<MacUninstallResult, AppError> UnavailableMacJobs::uninstall(const std::string&, bool) {
  return std::unexpected(unavailable());
}
// The shared flags stay as they came: with their defaults policy_applied is false, and the
// historical completion restores no policy.
Expected<MacInstallStatus, AppError> UnavailableMacJobs::install_historical(const std::string&,
                                                                            const MacHistoricalRequest&,
                                                                            MacHistoricalShared&) {
  return std::unexpected(unavailable());
}

Expected<MacStageResult, AppError> complete_mac_stage(MacJobEnd<MacStageResult> end, OperationGuard guard) {
  guard.release();
  return job_answer(std::move(end));
}

Expected<MacUninstallResult, AppError> complete_mac_uninstall(MacJobEnd<MacUninstallResult> end,
                                                              TerminalOperationGuard guard) {
  auto answer = job_answer(std::move(end));
  // A removal is a success: recorded as a failure it would tell the
  // interface that an uninstall that went through had not.
  if (answer && answer->removed) guard.set_succeeded();
  // An error and an answer whose removed is false both arrive here without the success mark.
  guard.release();
  return answer;
}

Expected<MacPerformResult, AppError> complete_mac_perform(MacJobEnd<MacPerformResult> end,
                                                          TerminalOperationGuard guard) {
  auto answer = job_answer(std::move(end));
  // Having an answer is what counts as success, whatever its fields say, up_to_date and
  // rolled_back included.
  if (answer) {
    guard.set_succeeded();
  } else {
    record_operation_failure(guard, answer.error());
    record_ambiguous_outcome(guard);
    if (is_stale(answer.error())) guard.lock().discard_paused_operation();
  }
  guard.release();
  return answer;
}

Expected<MacInstallStatus, AppError> complete_mac_install(MacJobEnd<MacInstallStatus> end, OperationGuard guard) {
  auto answer = job_answer(std::move(end));
  OperationLock& lock = guard.lock();
  // This completion holds a plain OperationGuard, so it writes the outcome to the lock itself,
  // addressed by the token.
  const std::string token = guard.token();
  if (answer) {
    log_failure(lock.record_operation_completion(token, true), "failed to record terminal macOS install outcome: ");
  } else {
    // The two checks are independent: a cancellation that arrives in the Committing phase gets the
    // pause confirmed and the outcome marked ambiguous, and only then is the completion recorded
    // as false.
    if (is_cancelled(answer.error()))
      log_failure(lock.confirm_terminal_pause(token), "failed to confirm terminal paused download: ");
    if (past_interruptible(lock))
      log_failure(lock.mark_outcome_ambiguous(token), "failed to mark terminal macOS install outcome ambiguous: ");
    log_failure(lock.record_operation_completion(token, false), "failed to record terminal macOS install outcome: ");
    if (is_stale(answer.error())) lock.discard_paused_operation();
  }
  guard.release();
  return answer;
}

Expected<MacInstallStatus, AppError> complete_mac_historical(MacJobEnd<MacInstallStatus> end,
                                                             TerminalOperationGuard guard, MacHistoricalHold hold) {
  // A job that did not end as a task leaves the install's effect unknown.
  if (!end) hold.shared.install_evidence.store(3);
  auto answer = job_answer(std::move(end));
  if (answer) {
    guard.set_succeeded();
  } else {
    settle_claimed_failure(guard, answer.error());
    // Read after the store above, so a job that failed as a task counts as 3 here, whatever it had
    // stored itself.
    const uint8_t evidence = hold.shared.install_evidence.load();
    // The old policy comes back only if the job really changed it, no veto stands and the
    // installed app is known to be as before (evidence 0 or 2). With block_updates true,
    // previous_policy false and the policy applied, evidence 2 restores false, while evidence 1
    // keeps the block.
    if (hold.block_updates != hold.previous_policy && hold.shared.policy_applied.load() &&
        !hold.shared.restore_veto.load() && evidence != 1 && evidence != 3) {
      // A restore that works leaves the job's error as the answer; one that fails replaces it with
      // an internal error carrying both texts.
      if (auto restored = apply_morva_self_update_policy(hold.previous_policy); !restored)
        answer =
            std::unexpected(AppError::internal(fmt::format("{}；同时恢复安装前的 Morva 自更新策略失败：{}",
                                                           answer.error().to_string(), restored.error().to_string())));
    }
  }
  // Reached on success and failure alike, and while the lock is still held, so the job count is
  // lowered before the operation is let go.
  hold.downloads.leave_mac_job();
  guard.release();
  return answer;
}

}  // namespace morva
