#pragma once
// The operation commands on the shared operation lock.
#include <string>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

class OperationLock;

// The argument "kind": one of the operation kinds' texts.
RequiredArg<OperationKind> operation_kind_arg();

Expected<std::string, AppError> begin_operation_command(OperationLock& lock, OperationKind kind);
Expected<void, AppError> end_operation_command(OperationLock& lock, std::string token);
Expected<std::string, AppError> arm_destructive_command(OperationLock& lock, OperationKind kind);
// The snapshot, the paused snapshot and the completion record; null for none.
json::Json operation_snapshot_command(OperationLock& lock);
json::Json paused_operation_snapshot_command(OperationLock& lock);
json::Json operation_completion_command(OperationLock& lock, std::string token);

}  // namespace morva
