/*
 * Turns operation records into JSON objects and their enums into the fixed strings those objects
 * carry. The to_json overloads build an object key by key, take enum values from to_string and
 * hand nested parts to the file-local helpers, with std::visit choosing the expectation overload
 * by the type the variant holds. An absent optional is written as null, so its key stays in the
 * object. Operation kinds also go the other way, from text or JSON back to the enum, by comparison
 * with what to_string prints.
 */
#include "src/app/operation_records.hpp"

namespace morva {
namespace {

// Tests presence, not content: an optional holding an empty string gives "", and only an absent
// one gives null.
json::Json optional_text(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

json::Json optional_number(const std::optional<uint64_t>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

// Every alternative of the expectation variants needs an overload of this name, because the
// generic lambdas given to std::visit must compile for each of them.
json::Json expectation_json(const WinResumeExpectation& e) {
  json::Json out = json::Json::object();
  out["platform"] = "windows";
  out["currentVersion"] = optional_text(e.current_version);
  out["targetVersion"] = e.target_version;
  out["packageMoniker"] = e.package_moniker;
  out["route"] = e.route;
  return out;
}

json::Json expectation_json(const MacResumeExpectation& e) {
  json::Json out = json::Json::object();
  out["platform"] = "macos";
  out["currentBuild"] = optional_number(e.current_build);
  out["targetBuild"] = e.target_build;
  out["installPath"] = optional_text(e.install_path);
  out["currentVersion"] = optional_text(e.current_version);
  out["targetVersion"] = e.target_version;
  return out;
}

// Shares its platform string with the WinResumeExpectation overload but writes other keys, so
// "platform" alone does not tell the two shapes apart.
json::Json expectation_json(const HistoricalWinExpectation& e) {
  json::Json out = json::Json::object();
  out["platform"] = "windows";
  out["currentPath"] = optional_text(e.current_path);
  out["currentVersion"] = optional_text(e.current_version);
  out["currentSource"] = optional_text(e.current_source);
  return out;
}

json::Json expectation_json(const HistoricalMacExpectation& e) {
  json::Json out = json::Json::object();
  out["platform"] = "macos";
  out["currentPath"] = optional_text(e.current_path);
  out["currentBuild"] = optional_number(e.current_build);
  return out;
}

json::Json selection_json(const HistoricalSelection& s) {
  json::Json out = json::Json::object();
  out["releaseTag"] = s.release_tag;
  out["version"] = s.version;
  out["assetName"] = s.asset_name;
  out["architecture"] = std::string(to_string(s.architecture));
  out["format"] = std::string(to_string(s.format));
  out["packageVersion"] = optional_text(s.package_version);
  out["localPath"] = optional_text(s.local_path);
  out["localFileName"] = optional_text(s.local_file_name);
  return out;
}

}  // namespace

std::string_view to_string(OperationKind kind) {
  switch (kind) {
    case OperationKind::Install: return "install";
    case OperationKind::Update: return "update";
    case OperationKind::Uninstall: return "uninstall";
    case OperationKind::SetInstallRoot: return "set-install-root";
    case OperationKind::Adopt: return "adopt";
  }
  // Reached only by a value not listed above. The switch has no default, so a compiler that warns
  // about unhandled enumerators can point out a new one.
  return "install";
}

std::optional<OperationKind> parse_operation_kind(std::string_view text) {
  // Comparing through to_string keeps both directions on one spelling: "adopt" gives Adopt, while
  // "Adopt" gives nullopt. A kind left out of kOperationKinds would print but not parse.
  for (OperationKind kind : kOperationKinds)
    if (to_string(kind) == text) return kind;
  return std::nullopt;
}

std::expected<OperationKind, std::string> read_operation_kind(const json::Json& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum OperationKind"));
  const std::string text = value.get<std::string>();
  if (auto kind = parse_operation_kind(text)) return *kind;
  // The list of names is written out by hand and feeds only the error text, so a new kind has to
  // be added here as well as in to_string.
  return std::unexpected(
      json::unknown_variant(text, {"install", "update", "uninstall", "set-install-root", "adopt"}));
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

// Compares the underlying enum values, so the declared order of the phases is the rule: Committing
// itself gives false, as does a phase declared after it. Moving a phase in the enum also changes
// when record_ambiguous_outcome acts.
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
  // An unlisted value is reported as unknown, so it cannot be read as a success.
  return "outcome-unknown";
}

json::Json to_json(const OperationProgress& progress) {
  json::Json out = json::Json::object();
  out["downloaded"] = progress.downloaded;
  out["total"] = progress.total;
  out["source"] = progress.source;
  return out;
}

json::Json to_json(const OperationResume& resume) {
  json::Json out = json::Json::object();
  out["kind"] = std::string(to_string(resume.kind));
  out["installRoot"] = optional_text(resume.install_root);
  out["expectation"] = std::visit([](const auto& e) { return expectation_json(e); }, resume.expectation);
  return out;
}

json::Json to_json(const HistoricalRequest& request) {
  json::Json out = json::Json::object();
  out["selection"] = selection_json(request.selection);
  out["blockUpdates"] = request.block_updates;
  out["expectation"] = std::visit([](const auto& e) { return expectation_json(e); }, request.expectation);
  out["installRoot"] = optional_text(request.install_root);
  return out;
}

json::Json to_json(const OperationSnapshot& snapshot) {
  json::Json out = json::Json::object();
  out["id"] = snapshot.id;
  out["kind"] = std::string(to_string(snapshot.kind));
  out["phase"] = std::string(to_string(snapshot.phase));
  out["progress"] = to_json_or_null(snapshot.progress);
  out["paused"] = snapshot.paused;
  out["historical"] = to_json_or_null(snapshot.historical);
  out["resume"] = to_json_or_null(snapshot.resume);
  out["cancellable"] = snapshot.cancellable;
  out["interruptible"] = snapshot.interruptible;
  return out;
}

json::Json to_json(const OperationCompletion& completion) {
  json::Json out = json::Json::object();
  out["id"] = completion.id;
  out["kind"] = std::string(to_string(completion.kind));
  out["phase"] = std::string(to_string(completion.phase));
  // The outcome goes under the key "state", beside the phase: RolledBack gives "rolled-back" here.
  out["state"] = std::string(to_string(completion.outcome));
  return out;
}

}  // namespace morva
