#pragma once
// Automatic staging: the interface asks in the background that a pending
// update be downloaded and proven in advance; the decision says what was
// done and why. Nothing is installed.
#include "base/expected.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The "operation-busy" answer, when another operation holds the lock.
WinAutoStageResult auto_stage_busy(bool allow_metered);

// Blocking: the plan, the metered-network rule and the staging.
Expected<WinAutoStageResult, AppError> auto_stage_windows_update(const WindowsUpdateRequest& request,
                                                                 InstallProbe& probe, Downloads& downloads,
                                                                 bool enabled, bool allow_metered);

}  // namespace morva
