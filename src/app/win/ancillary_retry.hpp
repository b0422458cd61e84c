#pragma once
// The Windows runner of the ancillary retry: writing or clearing the managed
// record, removing the portable copy's shortcut and uninstall entry, deleting
// the managed app's user data. A failing step never fails the command: it is
// reported in the outcome, its recovery actions and the message.
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "src/app/ops/ancillary_retry.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/portable_cleanup.hpp"
#include "src/app/win/request.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The Windows runner: the known actions at most once each, in the order
// record_provenance, clear_provenance, cleanup_metadata, purge_user_data
// (the last only when `purge_allowed`). Fails only when no action ran.
Expected<AncillaryRetryResult, AppError> run_ancillary_action(InstallProbe& probe, PortableCleanup& cleanup,
                                                              const WindowsUpdateRequest& request,
                                                              const std::vector<std::string>& actions,
                                                              const std::optional<std::string>& path,
                                                              bool purge_allowed);

}  // namespace morva
