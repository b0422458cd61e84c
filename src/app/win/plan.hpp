#pragma once
// The Windows update plan: the release source's manifest and checksums, the
// package bound to its one checksum, the installed copy and what the machine
// allows, put together into the plan the user confirms. Also the first step
// of every staging.
#include "base/expected.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// Blocking: two fetches through curl, the provenance store and the
// capability probe. Nothing is written.
Expected<WinPlanResponse, AppError> plan_windows_update(const WindowsUpdateRequest& request, InstallProbe& probe);

}  // namespace morva
