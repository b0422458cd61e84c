/*
 * Runs the follow-up actions of an install again, through the runner for the host platform held in
 * the state. The hold is taken before the host is looked at, so a refusal there comes back ahead
 * of the unsupported-platform error.
 */
#include "src/commands/ancillary.hpp"

#include "src/app/mac/mac_gate.hpp"
#include "src/app/mac/mac_install.hpp"
#include "src/commands/state.hpp"

namespace morva {

RequiredArg<AncillaryRetryRequest> ancillary_request_arg() {
  return object_arg<AncillaryRetryRequest>("request", "AncillaryRetryRequest", ancillary_retry_request_from_json);
}

Expected<AncillaryRetryResult, AppError> retry_ancillary(ManagerState& state, InstallProbe& probe,
                                                         PortableCleanup& cleanup, AncillaryRetryRequest request,
                                                         std::optional<bool> confirm,
                                                         std::optional<std::string> token) {
  // TRY returns the refusal at once, before a runner is reached. The hold's purges go to either
  // runner along with the actions and the path.
  const AncillaryRetryHold hold = TRY(hold_for_ancillary_retry(state.operation_lock, request, confirm, token));
  switch (state.host_platform) {
    case HostPlatform::Windows:
      return run_ancillary_action(probe, cleanup, windows_request_from_settings(state), request.actions, request.path,
                                  hold.purges);
    case HostPlatform::Macos:
      // The macOS runner belongs to the macOS build.
      if (kMacosBuild) return run_ancillary_actions_macos(request.actions, request.path, hold.purges);
      // Without kMacosBuild a macOS host leaves the switch here and gets the same error as Linux.
      break;
    case HostPlatform::Linux:
    case HostPlatform::Unknown: break;
  }
  return std::unexpected(AppError::unsupported_platform());
}

}  // namespace morva
