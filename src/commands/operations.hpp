#pragma once
// The operation commands on the shared state's operation lock.
#include <string>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

class ManagerState;

// The argument "kind": one of the operation kinds' texts.
RequiredArg<OperationKind> operation_kind_arg();

Expected<std::string, AppError> begin_operation_command(ManagerState& state, OperationKind kind);
Expected<void, AppError> end_operation_command(ManagerState& state, std::string token);
Expected<std::string, AppError> arm_destructive_command(ManagerState& state, OperationKind kind);
// The snapshot, the paused snapshot and the completion record; null for none.
json::Json operation_snapshot_command(ManagerState& state);
json::Json paused_operation_snapshot_command(ManagerState& state);
json::Json operation_completion_command(ManagerState& state, std::string token);

}  // namespace morva
