/*
 * Carries an operation from taking the lock to giving it up, and turns lock errors into the errors
 * commands return. begin_operation and arm_destructive take a detached lease and return its token,
 * which the caller presents later to end or claim the operation. The claim functions wrap a
 * claimed token in a TerminalOperationGuard, while acquire_operation_guard takes an attached lease
 * that an OperationGuard owns from the start. Both guards give up their hold on destruction, and
 * moving one hands that duty to the new object.
 */
#include "src/app/ops/operation.hpp"

#include <utility>

#include "base/log.hpp"

namespace morva {

// ---- command bodies ----

Expected<std::string, AppError> begin_operation(OperationLock& lock, OperationKind kind) {
  auto token = lock.acquire_operation_lock(kind, OperationLock::Lease::Detached);
  if (!token) {
    LOG_WARN(kCommandsLogTarget, "begin_operation rejected kind={} error={}", to_string(kind),
             token.error().to_string());
    // Moves the error out, so the log call above has to read its text first.
    return std::unexpected(operation_lock_error_to_app_error(std::move(token).error()));
  }
  return std::move(*token);
}

Expected<std::string, AppError> arm_destructive(OperationLock& lock, OperationKind kind) {
  // Checked before the lock is touched, so a refused kind such as Install or Adopt leaves no lease
  // behind.
  if (kind != OperationKind::Update && kind != OperationKind::Uninstall)
    return std::unexpected(AppError::internal("仅 update/uninstall 操作可使用破坏性令牌"));
  auto token = lock.acquire_operation_lock(kind, OperationLock::Lease::Detached);
  if (!token) {
    LOG_WARN(kCommandsLogTarget, "arm_destructive rejected kind={} error={}", to_string(kind),
             token.error().to_string());
    return std::unexpected(operation_lock_error_to_app_error(std::move(token).error()));
  }
  return std::move(*token);
}

Expected<void, AppError> end_operation(OperationLock& lock, std::string_view token) {
  auto ended = lock.end_operation(token);
  if (!ended) return std::unexpected(operation_lock_error_to_app_error(std::move(ended).error()));
  return {};
}

std::optional<OperationSnapshot> get_operation_snapshot(const OperationLock& lock) {
  return lock.get_operation_snapshot();
}

std::optional<OperationSnapshot> get_paused_operation_snapshot(const OperationLock& lock) {
  return lock.get_paused_operation_snapshot();
}

std::optional<OperationCompletion> get_operation_completion(const OperationLock& lock, std::string_view token) {
  return lock.find_operation_completion(token);
}

// ---- OperationGuard ----

OperationGuard::OperationGuard(OperationLock lock, std::string token, OperationKind kind)
    : lock_(std::move(lock)), token_(std::move(token)), kind_(kind) {}

Expected<OperationGuard, OplockError> OperationGuard::acquire(OperationLock& lock, OperationKind kind) {
  // Attached, unlike the leases of the command bodies: the token stays inside the guard, whose
  // release gives it back.
  auto token = lock.acquire_operation_lock(kind, OperationLock::Lease::Attached);
  if (!token) return std::unexpected(std::move(token).error());
  return OperationGuard(lock, std::move(*token), kind);
}

// Clearing the source's holds_ leaves one guard responsible for the token. A source that was
// already released passes on false, so the new guard releases nothing either.
OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : lock_(other.lock_),
      token_(std::move(other.token_)),
      kind_(other.kind_),
      holds_(std::exchange(other.holds_, false)) {}

OperationGuard& OperationGuard::operator=(OperationGuard&& other) noexcept {
  if (this != &other) {
    try {
      // The lease held so far has to go before token_ is overwritten, or nothing would be left to
      // release it by. An exception is swallowed because leaving a noexcept function would end the
      // process.
      release();
    } catch (...) {
    }
    lock_ = other.lock_;
    token_ = std::move(other.token_);
    kind_ = other.kind_;
    holds_ = std::exchange(other.holds_, false);
  }
  return *this;
}

OperationGuard::~OperationGuard() {
  try {
    release();
  } catch (...) {
    // Only an allocation failure can get here; it has already marked the
    // lock's state unusable.
  }
}

void OperationGuard::release() {
  // The flag drops before the lock is called, so an explicit release followed by the destructor
  // releases once, even if the first call threw.
  if (!std::exchange(holds_, false)) return;
  lock_.release_guarded_operation(token_);
}

// ---- TerminalOperationGuard ----

TerminalOperationGuard::TerminalOperationGuard(OperationLock lock, std::string token, bool record_completion)
    : token_(std::move(token)), lock_(std::move(lock)), record_completion_(record_completion) {}

// The exchange empties the source's optional. A plain move would leave it engaged with a
// moved-from string, and the source's destructor would then try to end an operation too.
TerminalOperationGuard::TerminalOperationGuard(TerminalOperationGuard&& other) noexcept
    : token_(std::exchange(other.token_, std::nullopt)),
      lock_(other.lock_),
      record_completion_(other.record_completion_),
      succeeded_(other.succeeded_) {}

TerminalOperationGuard& TerminalOperationGuard::operator=(TerminalOperationGuard&& other) noexcept {
  if (this != &other) {
    try {
      release();
    } catch (...) {
    }
    token_ = std::exchange(other.token_, std::nullopt);
    lock_ = other.lock_;
    record_completion_ = other.record_completion_;
    succeeded_ = other.succeeded_;
  }
  return *this;
}

TerminalOperationGuard::~TerminalOperationGuard() {
  try {
    release();
  } catch (...) {
  }
}

void TerminalOperationGuard::release() {
  if (!token_) return;
  // Taken out first, so that a second release does nothing.
  const std::string token = std::move(*token_);
  // Moving the string out leaves the optional engaged; it is this reset that makes the check at
  // the top stop a second call.
  token_.reset();
  // The outcome is recorded while the claim is still held, and the claim ends afterwards. A failed
  // recording is only logged, so it does not keep the operation claimed.
  if (record_completion_) {
    if (auto recorded = lock_.record_operation_completion(token, succeeded_); !recorded)
      LOG_ERROR(kCommandsLogTarget, "failed to record terminal operation outcome: {}", recorded.error().to_string());
  }
  (void)lock_.end_claimed_operation(token);
}

// ---- guard functions ----

Expected<OperationGuard, AppError> acquire_operation_guard(OperationLock& lock, OperationKind kind) {
  auto guard = OperationGuard::acquire(lock, kind);
  if (!guard) {
    LOG_WARN(kCommandsLogTarget, "failed to acquire operation guard kind={} error={}", to_string(kind),
             guard.error().to_string());
    return std::unexpected(operation_lock_error_to_app_error(std::move(guard).error()));
  }
  return std::move(*guard);
}

Expected<TerminalOperationGuard, AppError> claim_destructive_operation(OperationLock& lock, std::string token) {
  // The guard is built only once the claim has succeeded, so a refused token never reaches a
  // destructor that would end the operation.
  if (auto claimed = lock.claim_detached_operation(token, std::nullopt); !claimed)
    return std::unexpected(destructive_token_error(std::move(claimed).error()));
  return TerminalOperationGuard(lock, std::move(token), /*record_completion=*/true);
}

// Differs from claim_destructive_operation in passing a phase to the claim and in leaving no
// completion record when the guard is released.
Expected<TerminalOperationGuard, AppError> claim_operation_with_token(OperationLock& lock, std::string token,
                                                                      std::optional<OperationPhase> phase) {
  if (auto claimed = lock.claim_detached_operation(token, phase); !claimed)
    return std::unexpected(destructive_token_error(std::move(claimed).error()));
  return TerminalOperationGuard(lock, std::move(token), /*record_completion=*/false);
}

AppError destructive_token_error(OplockError error) {
  // An invalid token becomes a stale expectation, which asks the user to check again; other lock
  // errors are reported as a busy operation with their own text.
  if (error.kind == OplockError::Kind::InvalidToken) {
    LOG_WARN(kCommandsLogTarget, "destructive token validation failed");
    return AppError::stale_expectation("操作令牌无效或已过期，请重新检查后再确认");
  }
  std::string text = error.to_string();
  LOG_WARN(kCommandsLogTarget, "destructive token rejected error={}", text);
  return AppError::operation_busy(std::move(text));
}

void set_guard_phase(TerminalOperationGuard& guard, OperationPhase phase) {
  // Does nothing once the guard has been released, and ignores a refusal by the lock.
  if (guard.token()) (void)guard.lock().set_operation_phase(*guard.token(), phase);
}

void record_operation_failure(TerminalOperationGuard& guard, const AppError& error) {
  // Only an error whose text classifies as cancelled goes on to confirm the pause; other failures
  // leave the pause state alone.
  if (classify_engine_error(error.to_string()) != error_code::kCancelled || !guard.token()) return;
  if (auto confirmed = guard.lock().confirm_terminal_pause(*guard.token()); !confirmed)
    LOG_ERROR(kCommandsLogTarget, "failed to confirm terminal paused download: {}", confirmed.error().to_string());
}

void record_ambiguous_outcome(TerminalOperationGuard& guard) {
  // Acts from Committing onwards. In Committing, phase_is_interruptible gives false and the
  // outcome is marked ambiguous; in an earlier phase the function returns with nothing marked.
  if (!guard.token() || phase_is_interruptible(guard.lock().current_operation_phase())) return;
  if (auto marked = guard.lock().mark_outcome_ambiguous(*guard.token()); !marked)
    LOG_ERROR(kCommandsLogTarget, "failed to mark terminal operation outcome ambiguous: {}",
              marked.error().to_string());
}

}  // namespace morva
