/*
 * Maps operation enums to the texts used in JSON, logs and messages, by the header's tables or by
 * a switch, and decides from the phase order whether an operation may still be stopped.
 */
#include "src/app/ops/operation_records.hpp"

namespace morva {

std::string_view to_string(OperationKind kind) { return kOperationKindTexts.to_string(kind); }

std::optional<OperationKind> parse_operation_kind(std::string_view text) { return kOperationKindTexts.parse(text); }

Expected<OperationKind, std::string> read_operation_kind(const json::Json& value) {
  return kOperationKindTexts.read(value);
}

std::string_view to_string(OperationPhase phase) {
  switch (phase) {
    case OperationPhase::Idle: return "idle";
    case OperationPhase::Preparing: return "preparing";
    case OperationPhase::Downloading: return "downloading";
    case OperationPhase::Verifying: return "verifying";
    case OperationPhase::Applying: return "applying";
    case OperationPhase::Committing: return "committing";
    case OperationPhase::Finishing: return "finishing";
  }
  // Reached only by a value outside the enum; without it the function would run off its end.
  return "idle";
}

// Relies on the declaration order of the phases: Applying (4) is below Committing (5) and gives
// true, Finishing (6) gives false.
bool phase_is_interruptible(OperationPhase phase) { return phase < OperationPhase::Committing; }

std::string_view to_string(OperationResumeKind kind) { return kOperationResumeKindTexts.to_string(kind); }

std::string_view to_string(PackageFormat format) {
  switch (format) {
    case PackageFormat::Dmg: return "dmg";
    case PackageFormat::Zip: return "zip";
    case PackageFormat::Msix: return "msix";
  }
  return "msix";
}

std::string_view to_string(OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::Succeeded: return "succeeded";
    case OperationOutcome::FailedBeforeCommit: return "failed-before-commit";
    case OperationOutcome::RolledBack: return "rolled-back";
    case OperationOutcome::OutcomeUnknown: return "outcome-unknown";
  }
  // A value outside the enum reads as unknown, so it cannot pass for a success or a plain failure.
  return "outcome-unknown";
}

}  // namespace morva
