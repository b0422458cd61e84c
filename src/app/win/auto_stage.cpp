/*
 * Decides whether a pending update is downloaded in the background and reports that decision. The
 * checks run in a fixed order: the enabled flag, the plan, the metered network, then the staging
 * itself. A check that stops the work returns a skipped result with a reason code, while a failure
 * of planning or staging is passed on as an error.
 */
#include "src/app/win/auto_stage.hpp"

#include "base/log.hpp"
#include "src/app/win/plan.hpp"
#include "src/app/win/stage.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace {

// Fields not set here, such as attempted and stage, keep their defaults. The callers that already
// have a plan add its capabilities afterwards.
WinAutoStageResult skipped(bool enabled, bool allow_metered, std::string reason, std::string note) {
  WinAutoStageResult result;
  result.enabled = enabled;
  result.allow_metered = allow_metered;
  result.skipped = true;
  result.reason = std::move(reason);
  result.notes = {std::move(note)};
  return result;
}

}  // namespace

WinAutoStageResult auto_stage_busy(bool allow_metered) {
  return skipped(true, allow_metered, "operation-busy",
                 "Automatic Windows pre-download was skipped because another operation is running.");
}

Expected<WinAutoStageResult, AppError> auto_stage_windows_update(const WindowsUpdateRequest& request,
                                                                 InstallProbe& probe, Downloads& downloads,
                                                                 bool enabled, bool allow_metered) {
  using morva_win_engine::CapabilityState;
  LOG_INFO(kWinUpdateLogTarget, "Windows auto-stage decision enabled={} allow_metered={}", enabled, allow_metered);
  // Tested before planning, so a disabled setting never touches the probe.
  if (!enabled) return skipped(false, allow_metered, "disabled", "Automatic Windows pre-download is disabled.");
  const WinPlanResponse planned = TRY(plan_windows_update(request, probe));
  if (planned.plan.up_to_date) {
    WinAutoStageResult result =
        skipped(true, allow_metered, "up-to-date", "Windows Morva is already current; no background download needed.");
    result.capabilities = planned.capabilities;
    return result;
  }
  if (!allow_metered) {
    // Available here stands for a network known to be unmetered, Unavailable for a metered one,
    // and any other state for an unknown one. The last two both skip, so doubt does not lead to a
    // download the user has not allowed.
    const CapabilityState metered = planned.capabilities.metered_network.state;
    if (metered != CapabilityState::Available) {
      const bool known = metered == CapabilityState::Unavailable;
      LOG_WARN(kWinUpdateLogTarget, "Windows auto-stage skipped metered network metered_state={}",
               known ? "unavailable" : "unknown");
      WinAutoStageResult result =
          known ? skipped(true, false, "metered-network",
                          "Automatic Windows pre-download was skipped because the current network is metered.")
                : skipped(true, false, "metered-unknown",
                          "Automatic Windows pre-download was skipped because metered-network status could not be "
                          "determined.");
      result.capabilities = planned.capabilities;
      return result;
    }
  }
  WinStageResult stage = TRY(stage_windows_update(request, probe, downloads, ignore_stage_progress));
  WinAutoStageResult result;
  result.enabled = true;
  result.allow_metered = allow_metered;
  result.attempted = true;
  // Set for every staging that returned, even when the package is not ready to install; the notes
  // then come from the stage and say more.
  result.reason = "staged";
  result.capabilities = planned.capabilities;
  result.notes = stage.install_ready
                     ? std::vector<std::string>{"Windows package is staged and ready for user-confirmed installation."}
                     : stage.notes;
  // Moved last, because the notes above are still copied out of stage.
  result.stage = std::move(stage);
  return result;
}

}  // namespace morva
