#pragma once
// Running the follow-up steps of an install, update, adoption or uninstall
// again on their own: the actions' names, the command's request and result,
// and the lock rule a retry runs under. The Windows runner of the steps is
// src/app/win/ancillary_retry.hpp's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/ancillary.hpp"
#include "src/core/errors.hpp"

namespace morva {

namespace ancillary_action {
inline constexpr std::string_view kRecordProvenance = "record_provenance";
inline constexpr std::string_view kClearProvenance = "clear_provenance";
inline constexpr std::string_view kCleanupMetadata = "cleanup_metadata";
inline constexpr std::string_view kPurgeUserData = "purge_user_data";
}  // namespace ancillary_action

// `actions` names the action `name`.
bool lists_ancillary_action(const std::vector<std::string>& actions, std::string_view name);

// The argument `request` of retry_ancillary.
struct AncillaryRetryRequest {
  // Action names; unknown names are ignored, a repeated one runs once.
  std::vector<std::string> actions;
  // The install folder the actions are about.
  std::optional<std::string> path;
  // The user asked to delete the managed app's user data.
  bool purge_user_data = false;

  bool operator==(const AncillaryRetryRequest&) const = default;
  static constexpr std::string_view record_name = "AncillaryRetryRequest";
  static constexpr auto fields =
      std::tuple{json::field("actions", &AncillaryRetryRequest::actions),
                 json::nullable_field("path", &AncillaryRetryRequest::path),
                 json::defaulted_field("purgeUserData", &AncillaryRetryRequest::purge_user_data)};
};

// `actions` is required, `path` may be missing or null, `purgeUserData`
// defaults to false; other keys are skipped. Errors are the JSON reader's
// texts, the first in document order.
Expected<AncillaryRetryRequest, std::string> ancillary_retry_request_from_json(const json::Json& value);

struct AncillaryRetryResult {
  AncillaryOutcome outcome;
  std::string message;

  bool operator==(const AncillaryRetryResult&) const = default;
  static constexpr auto fields = std::tuple{json::field("outcome", &AncillaryRetryResult::outcome),
                                            json::field("message", &AncillaryRetryResult::message)};
};

// ---- the lock rule ------------------------------------------------------------

// What a retry runs under, held until the command ends whatever its result:
// a purge needs `confirm` true and the token of an armed uninstall, whose
// lease it claims in the phase committing (the claimed lease ends without a
// completion record); every other retry runs under the operation guard of
// the kind adopt.
struct AncillaryRetryHold {
  std::optional<TerminalOperationGuard> claimed;
  std::optional<OperationGuard> guard;
  // The retry purges the managed app's user data.
  bool purges = false;
};
Expected<AncillaryRetryHold, AppError> hold_for_ancillary_retry(OperationLock& lock,
                                                                const AncillaryRetryRequest& request,
                                                                std::optional<bool> confirm,
                                                                const std::optional<std::string>& token);

}  // namespace morva
