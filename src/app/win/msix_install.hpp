#pragma once
// A staged, verified package becomes the installed managed app: nothing to
// do, a planned portable install, a portable install because framework
// packages are missing, an MSIX sideload, or a portable install after a
// failed or unhealthy sideload. The self-update policy given with the
// package is journalled around the deployment (msix_policy_tx.hpp). Runs
// inside an operation that already holds the lock; it never takes it.
#include <optional>

#include "base/expected.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/app/win/install_context.hpp"
#include "src/app/win/portable_route.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/self_update_policy.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// Blocking. Runs the install flow's steps over `context`, whose host the
// caller sets.
Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(InstallContext& context);

// Closes what might hold files before a portable install: the MSIX copy
// found for the install root and a portable `previous`.
Expected<void, AppError> close_existing_portable(
    WinInstallHost& host, const WindowsUpdateRequest& request,
    const std::optional<morva_win_engine::InstalledWindowsMorva>& previous);

}  // namespace morva
