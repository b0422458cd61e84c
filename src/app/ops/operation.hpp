#pragma once
// The operation protocol as the rest of the system sees it: the bodies of the
// interface's six operation commands, and the two guards with which commands
// hold the operation lock.
//
// The interface takes a token (a lease) with begin_operation or
// arm_destructive and passes it, confirmed, to one destructive command, which
// claims it with a TerminalOperationGuard; the guard records the outcome and
// ends the operation when it is released. Commands that run an operation on
// their own hold an OperationGuard instead. Errors are AppError values whose
// front-end form (to_frontend_error) is the code and text the interface
// expects: "operation_busy", "stale_expectation" or "internal_error".
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/core/errors.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

// ---- command bodies ----

// A lease of any kind; the answer is its token (a JSON string).
Expected<std::string, AppError> begin_operation(OperationLock& lock, OperationKind kind);
// A lease for "update" or "uninstall" only.
Expected<std::string, AppError> arm_destructive(OperationLock& lock, OperationKind kind);
// Gives back a lease no command has claimed; the answer is JSON null.
Expected<void, AppError> end_operation(OperationLock& lock, std::string_view token);
// These three never fail; the answer is the record's JSON or null.
std::optional<OperationSnapshot> get_operation_snapshot(const OperationLock& lock);
std::optional<OperationSnapshot> get_paused_operation_snapshot(const OperationLock& lock);
std::optional<OperationCompletion> get_operation_completion(const OperationLock& lock, std::string_view token);

// ---- guards ----

// Owns an operation acquired without a lease; releasing (or destroying) it
// ends that operation when it is still the active one.
class OperationGuard {
 public:
  // Takes the lock, not detached.
  static Expected<OperationGuard, OplockError> acquire(OperationLock& lock, OperationKind kind);

  OperationGuard(OperationGuard&& other) noexcept;
  OperationGuard& operator=(OperationGuard&& other) noexcept;
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;
  ~OperationGuard();

  const std::string& token() const { return token_; }
  OperationKind kind() const { return kind_; }
  OperationLock& lock() { return lock_; }
  bool holds() const { return holds_; }
  // Ends the hold now; later calls do nothing.
  void release();

 private:
  OperationGuard(OperationLock lock, std::string token, OperationKind kind);
  OperationLock lock_;
  std::string token_;
  OperationKind kind_;
  bool holds_ = true;
};

// A destructive command's hold on the lease it claimed. Releasing it records
// the outcome (when asked to) and ends the operation, once.
class TerminalOperationGuard {
 public:
  TerminalOperationGuard(TerminalOperationGuard&& other) noexcept;
  TerminalOperationGuard& operator=(TerminalOperationGuard&& other) noexcept;
  TerminalOperationGuard(const TerminalOperationGuard&) = delete;
  TerminalOperationGuard& operator=(const TerminalOperationGuard&) = delete;
  ~TerminalOperationGuard();

  // The token while the guard holds it.
  const std::optional<std::string>& token() const { return token_; }
  OperationLock& lock() { return lock_; }
  bool record_completion() const { return record_completion_; }
  bool succeeded() const { return succeeded_; }
  // The owning command sets this once its operation has succeeded.
  void set_succeeded(bool value = true) { succeeded_ = value; }
  void release();

 private:
  friend Expected<TerminalOperationGuard, AppError> claim_destructive_operation(OperationLock&, std::string);
  friend Expected<TerminalOperationGuard, AppError> claim_operation_with_token(OperationLock&, std::string,
                                                                               std::optional<OperationPhase>);
  TerminalOperationGuard(OperationLock lock, std::string token, bool record_completion);
  std::optional<std::string> token_;
  OperationLock lock_;
  bool record_completion_ = false;
  bool succeeded_ = false;
};

// A plain guard for a command that runs the whole operation itself.
Expected<OperationGuard, AppError> acquire_operation_guard(OperationLock& lock, OperationKind kind);

// Claims the interface's lease without changing the phase; the release
// records a completion (perform and historical installs).
Expected<TerminalOperationGuard, AppError> claim_destructive_operation(OperationLock& lock, std::string token);

// Claims the lease and moves it to `phase`; the release records no
// completion (uninstall, and the maintenance retry that purges user data).
Expected<TerminalOperationGuard, AppError> claim_operation_with_token(OperationLock& lock, std::string token,
                                                                      std::optional<OperationPhase> phase);

// The error form of both claims: a token that is not the active one is a
// stale expectation; anything else is "operation_busy" with its text.
AppError destructive_token_error(OplockError error);

// Moves the guard's operation to `phase`; failures are ignored.
void set_guard_phase(TerminalOperationGuard& guard, OperationPhase phase);
// A failure caused by a pause of the download makes the pause terminal, so
// that the operation becomes the paused record when it ends.
void record_operation_failure(TerminalOperationGuard& guard, const AppError& error);
// In "committing" or "finishing" a failure leaves the result unknown.
void record_ambiguous_outcome(TerminalOperationGuard& guard);

}  // namespace morva
