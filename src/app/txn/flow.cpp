#include "src/app/txn/flow.hpp"

#include "base/log.hpp"

namespace morva {

std::string_view to_string(OperationEvidence evidence) {
  switch (evidence) {
    case OperationEvidence::MutationStarted: return "MutationStarted";
    case OperationEvidence::MutationRolledBack: return "MutationRolledBack";
    case OperationEvidence::OutcomeAmbiguous: return "OutcomeAmbiguous";
  }
  return "MutationStarted";
}

Expected<void, OplockError> mark_operation_evidence(OperationLock& lock, std::string_view token,
                                                    OperationEvidence evidence) {
  switch (evidence) {
    case OperationEvidence::MutationStarted: return lock.mark_mutation_started(token);
    case OperationEvidence::MutationRolledBack: return lock.mark_mutation_rolled_back(token);
    case OperationEvidence::OutcomeAmbiguous: return lock.mark_outcome_ambiguous(token);
  }
  return lock.mark_outcome_ambiguous(token);
}

// The steps are traced below the level the log is written at, so that a
// flow's log stays the lines its steps write themselves; lowering the
// level shows them.
namespace flow_log {

void step(std::string_view flow, std::string_view step) {
  MORVA_LOG(log::Level::Trace, kFlowLogTarget, "flow step flow={} step={}", flow, step);
}

void failed(std::string_view flow, std::string_view step, const AppError& error) {
  MORVA_LOG(log::Level::Trace, kFlowLogTarget, "flow step failed flow={} step={} error={}", flow, step,
            error.to_string());
}

}  // namespace flow_log

}  // namespace morva
