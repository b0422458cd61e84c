/*
 * Forwards the operation commands to the lock functions of the ops layer, keeping no state here.
 * Begin, end and arm pass on the lock's own result or error, while the three read commands turn an
 * empty answer into JSON null.
 */
#include "src/commands/operations.hpp"

#include "src/app/ops/operation.hpp"

namespace morva {

Expected<std::string, AppError> begin_operation_command(OperationLock& lock, OperationKind kind) {
  return begin_operation(lock, kind);
}
Expected<void, AppError> end_operation_command(OperationLock& lock, std::string token) {
  return end_operation(lock, token);
}
Expected<std::string, AppError> arm_destructive_command(OperationLock& lock, OperationKind kind) {
  return arm_destructive(lock, kind);
}
json::Json operation_snapshot_command(OperationLock& lock) { return to_json_or_null(get_operation_snapshot(lock)); }
json::Json paused_operation_snapshot_command(OperationLock& lock) {
  return to_json_or_null(get_paused_operation_snapshot(lock));
}
json::Json operation_completion_command(OperationLock& lock, std::string token) {
  return to_json_or_null(get_operation_completion(lock, token));
}

// begin_operation and arm_destructive share this extractor, so both accept the same texts.
RequiredArg<OperationKind> operation_kind_arg() { return enum_arg("kind", kOperationKindTexts); }

}  // namespace morva
