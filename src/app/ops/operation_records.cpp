#include "src/app/ops/operation_records.hpp"

namespace morva {

std::string_view to_string(OperationKind kind) {
  switch (kind) {
    case OperationKind::Install: return "install";
    case OperationKind::Update: return "update";
    case OperationKind::Uninstall: return "uninstall";
    case OperationKind::SetInstallRoot: return "set-install-root";
    case OperationKind::Adopt: return "adopt";
  }
  return "install";
}

std::optional<OperationKind> parse_operation_kind(std::string_view text) {
  for (OperationKind kind : kOperationKinds)
    if (to_string(kind) == text) return kind;
  return std::nullopt;
}

Expected<OperationKind, std::string> read_operation_kind(const json::Json& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum OperationKind"));
  const std::string text = value.get<std::string>();
  if (auto kind = parse_operation_kind(text)) return *kind;
  return std::unexpected(json::unknown_variant(text, {"install", "update", "uninstall", "set-install-root", "adopt"}));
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
  return "idle";
}

bool phase_is_interruptible(OperationPhase phase) { return phase < OperationPhase::Committing; }

std::string_view to_string(OperationResumeKind kind) {
  return kind == OperationResumeKind::Install ? "install" : "perform";
}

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
  return "outcome-unknown";
}

json::Json to_json(const OperationProgress& progress) { return json::to_json(progress); }

json::Json to_json(const OperationResume& resume) { return json::to_json(resume); }

json::Json to_json(const HistoricalRequest& request) { return json::to_json(request); }

json::Json to_json(const OperationSnapshot& snapshot) { return json::to_json(snapshot); }

json::Json to_json(const OperationCompletion& completion) { return json::to_json(completion); }

}  // namespace morva
