#pragma once
// The background jobs of the six long-running macOS commands, and what each
// command does when its job's wait ends: how the job's error or its
// failure as a task reaches the interface, how the operation's outcome is
// recorded, when a paused download is confirmed as the end of the run, and
// in which order the operation lock is let go.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "src/app/mac/mac_records.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation.hpp"
#include "src/core/errors.hpp"

namespace morva {

// What a historical install's job shares with its command.
struct MacHistoricalShared {
  // The job applied the requested blockUpdates to the app's self-update
  // policy.
  std::atomic<bool> policy_applied{false};
  // The applied policy stays in force even if the install fails.
  std::atomic<bool> restore_veto{false};
  // 0 nothing of the installed app changed, 1 a change started, 2 it was
  // rolled back, 3 the outcome is unknown.
  std::atomic<uint8_t> install_evidence{0};
};

struct MacHistoricalRequest {
  std::string release_tag;
  std::string asset_name;
  std::optional<std::string> local_path;
  std::string architecture;
  bool block_updates = false;
  std::optional<std::string> expected_current_path;
  std::optional<uint64_t> expected_current_build;
};

// The jobs; each runs on the blocking pool and may take long.
class MacJobs {
 public:
  virtual ~MacJobs() = default;
  virtual Expected<MacPlanResponse, AppError> plan(std::optional<uint64_t> simulated_build) = 0;
  virtual Expected<MacStageResult, AppError> stage(std::optional<uint64_t> simulated_build) = 0;
  virtual Expected<MacPerformResult, AppError> perform(const std::string& token,
                                                       const MacPerformResumeExpectation& expected) = 0;
  virtual Expected<MacInstallStatus, AppError> install(const std::string& token, uint64_t target_build,
                                                       const std::string& target_version) = 0;
  virtual Expected<MacUninstallResult, AppError> uninstall(const std::string& token, bool keep_morva_home) = 0;
  virtual Expected<MacInstallStatus, AppError> install_historical(const std::string& token,
                                                                  const MacHistoricalRequest& request,
                                                                  MacHistoricalShared& shared) = 0;
};

// The jobs this build has: none. Each answers that it is not available.
class UnavailableMacJobs final : public MacJobs {
 public:
  Expected<MacPlanResponse, AppError> plan(std::optional<uint64_t> simulated_build) override;
  Expected<MacStageResult, AppError> stage(std::optional<uint64_t> simulated_build) override;
  Expected<MacPerformResult, AppError> perform(const std::string& token,
                                               const MacPerformResumeExpectation& expected) override;
  Expected<MacInstallStatus, AppError> install(const std::string& token, uint64_t target_build,
                                               const std::string& target_version) override;
  Expected<MacUninstallResult, AppError> uninstall(const std::string& token, bool keep_morva_home) override;
  Expected<MacInstallStatus, AppError> install_historical(const std::string& token, const MacHistoricalRequest& request,
                                                          MacHistoricalShared& shared) override;
};

// A job's end as its command sees it: the job's own answer, or its failure
// as a task (an internal error "join: …").
template <typename T>
using MacJobEnd = Expected<Expected<T, AppError>, AppError>;

// The job's answer with a join failure folded in.
template <typename T>
Expected<T, AppError> job_answer(MacJobEnd<T> end) {
  if (!end) return std::unexpected(std::move(end.error()));
  return std::move(*end);
}

// The completions. Each is handed what its command held across the wait,
// lets all of it go and returns the command's answer; the outcome is always
// recorded before the operation lock is released.
Expected<MacStageResult, AppError> complete_mac_stage(MacJobEnd<MacStageResult> end, OperationGuard guard);
// A result that says the app was removed marks the operation succeeded.
Expected<MacUninstallResult, AppError> complete_mac_uninstall(MacJobEnd<MacUninstallResult> end,
                                                              TerminalOperationGuard guard);
Expected<MacPerformResult, AppError> complete_mac_perform(MacJobEnd<MacPerformResult> end,
                                                          TerminalOperationGuard guard);
Expected<MacInstallStatus, AppError> complete_mac_install(MacJobEnd<MacInstallStatus> end, OperationGuard guard);

// What a historical install holds across its wait besides its guard.
struct MacHistoricalHold {
  bool block_updates = false;
  // The self-update policy in force before the install (true: blocked).
  bool previous_policy = false;
  MacHistoricalShared& shared;
  // Where its place in the macOS job count is held.
  Downloads& downloads;
};
Expected<MacInstallStatus, AppError> complete_mac_historical(MacJobEnd<MacInstallStatus> end,
                                                             TerminalOperationGuard guard, MacHistoricalHold hold);

}  // namespace morva
