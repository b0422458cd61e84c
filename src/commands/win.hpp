#pragma once
// The Windows install and update commands. Each answers
// unsupported_platform on any other host, and builds its request from the
// settings as they are on disk at the call.
#include <string>

#include "base/expected.hpp"
#include "src/app/store/install_probe.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

class ManagerState;

// The whole request of the plan and staging commands: release source, then
// the settings' install root and switch, install mode and proxy route. The
// first part that the settings do not allow is the error.
Expected<WindowsUpdateRequest, AppError> windows_update_request(const ManagerState& state);

// win_status: the copy found on this machine, whether the manager installed
// it, and whether it runs.
Expected<WinStatusResponse, AppError> win_status(ManagerState& state, InstallProbe& probe);
// win_plan_update: what an update would do.
Expected<WinPlanResponse, AppError> win_plan_update(ManagerState& state, InstallProbe& probe);

// win_stage_update: stages the planned package under an operation of its
// own (kind update), without progress events.
Expected<WinStageResult, AppError> win_stage_update(ManagerState& state, InstallProbe& probe);

// win_auto_stage_update: stages in the background when allowed; when
// another operation runs, answers the "operation-busy" result.
Expected<WinAutoStageResult, AppError> win_auto_stage_update(ManagerState& state, InstallProbe& probe, bool enabled,
                                                             bool allow_metered);

// win_pause_download: stops the running download of that operation and
// keeps its partial file; true when a download was paused.
Expected<bool, AppError> win_pause_download(ManagerState& state, std::string operation_id);
// win_cancel_download: stops the running download of that operation and
// deletes its partial file; every staging running now fails "download
// cancelled". False only when the operation is not the active one or is
// past the point where it can stop.
Expected<bool, AppError> win_cancel_download(ManagerState& state, std::string operation_id);
// win_discard_download: empties the download cache and forgets the paused
// operation. Refused while a download or an operation (other than a lease
// no command claimed) runs, here or in another manager process.
Expected<void, AppError> win_discard_download(ManagerState& state);

}  // namespace morva
