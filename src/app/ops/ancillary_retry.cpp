/*
 * Decides which hold on the operation lock a retry of follow-up steps gets: a purge claims an
 * already armed lease by its token, and other retries take a fresh guard.
 */
#include "src/app/ops/ancillary_retry.hpp"

#include <algorithm>

#include "base/expected.hpp"
#include "src/app/ops/operation.hpp"

namespace morva {

namespace {

constexpr std::string_view kPurgeNeedsConfirm = "清除用户数据需要二次确认（confirm=true）";
constexpr std::string_view kPurgeNeedsToken = "清除用户数据需要破坏性令牌（先 arm_destructive uninstall）";

}  // namespace

bool lists_ancillary_action(const std::vector<std::string>& actions, std::string_view name) {
  return std::find(actions.begin(), actions.end(), name) != actions.end();
}

Expected<AncillaryRetryRequest, std::string> ancillary_retry_request_from_json(const json::Json& value) {
  return json::from_json<AncillaryRetryRequest>(value);
}

Expected<AncillaryRetryHold, AppError> hold_for_ancillary_retry(OperationLock& lock,
                                                                const AncillaryRetryRequest& request,
                                                                std::optional<bool> confirm,
                                                                const std::optional<std::string>& token) {
  AncillaryRetryHold hold;
  // Flag and action name must both be present: purge_user_data with only "cleanup_metadata" listed
  // is no purge and takes the Adopt guard.
  hold.purges = request.purge_user_data && lists_ancillary_action(request.actions, ancillary_action::kPurgeUserData);
  if (hold.purges) {
    // An absent confirm compares unequal to true, so it is refused like false. Both checks come
    // before the claim, so a refusal here leaves the armed lease unclaimed.
    if (confirm != true) return std::unexpected(AppError::internal(std::string(kPurgeNeedsConfirm)));
    if (!token) return std::unexpected(AppError::internal(std::string(kPurgeNeedsToken)));
    hold.claimed.emplace(TRY(claim_operation_with_token(lock, *token, OperationPhase::Committing)));
  } else {
    hold.guard.emplace(TRY(acquire_operation_guard(lock, OperationKind::Adopt)));
  }
  return hold;
}

}  // namespace morva
