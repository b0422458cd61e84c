#include "src/commands/operations.hpp"

#include "src/app/ops/operation.hpp"
#include "src/commands/state.hpp"

namespace morva {

Expected<std::string, AppError> begin_operation_command(ManagerState& state, OperationKind kind) {
  return begin_operation(state.operation_lock, kind);
}
Expected<void, AppError> end_operation_command(ManagerState& state, std::string token) {
  return end_operation(state.operation_lock, token);
}
Expected<std::string, AppError> arm_destructive_command(ManagerState& state, OperationKind kind) {
  return arm_destructive(state.operation_lock, kind);
}
json::Json operation_snapshot_command(ManagerState& state) {
  return to_json_or_null(get_operation_snapshot(state.operation_lock));
}
json::Json paused_operation_snapshot_command(ManagerState& state) {
  return to_json_or_null(get_paused_operation_snapshot(state.operation_lock));
}
json::Json operation_completion_command(ManagerState& state, std::string token) {
  return to_json_or_null(get_operation_completion(state.operation_lock, token));
}

RequiredArg<OperationKind> operation_kind_arg() {
  std::vector<std::pair<std::string_view, OperationKind>> texts;
  for (OperationKind kind : kOperationKinds) texts.emplace_back(to_string(kind), kind);
  return enum_arg<OperationKind>("kind", "OperationKind", std::move(texts));
}

}  // namespace morva
