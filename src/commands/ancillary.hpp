#pragma once
// The command that runs an install's follow-up steps again on their own.
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "src/app/win/ancillary_retry.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

class ManagerState;

// The argument "request": an AncillaryRetryRequest object.
RequiredArg<AncillaryRetryRequest> ancillary_request_arg();

// retry_ancillary: under the hold of hold_for_ancillary_retry, the actions
// the request lists, with the Windows request of the current settings.
// Refused on every host other than Windows.
Expected<AncillaryRetryResult, AppError> retry_ancillary(ManagerState& state, InstallProbe& probe,
                                                         PortableCleanup& cleanup, AncillaryRetryRequest request,
                                                         std::optional<bool> confirm, std::optional<std::string> token);

}  // namespace morva
