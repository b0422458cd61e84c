/*
 * Builds the records that describe how an operation and its follow-up steps went. A caller starts
 * from one of the outcome functions, which set both steps to a definite state, then replaces
 * single steps with the ancillary_step functions and adds warnings and recovery actions. The state
 * words are plain text, so they are best produced here and not spelled out by callers.
 */
#include "src/app/store/ancillary.hpp"

#include <algorithm>

namespace morva {

AncillaryOutcome ancillary_outcome_ok(std::string_view app_state, std::optional<std::string_view> install_class) {
  AncillaryOutcome out;
  out.primary_ok = true;
  out.app_state = std::string(app_state);
  // The view is copied into an owned string, so the outcome may outlive the caller's text.
  if (install_class) out.install_class = std::string(*install_class);
  out.provenance = ancillary_step_ok_bare();
  out.cleanup = ancillary_step_ok_bare();
  return out;
}

// Takes over the caller's string, which should not be relied on afterwards;
// ancillary_outcome_failed_text copies instead.
AncillaryOutcome ancillary_outcome_failed(std::string_view app_state, std::string&& warning) {
  AncillaryOutcome out;
  out.primary_ok = false;
  out.app_state = std::string(app_state);
  out.provenance = ancillary_step_not_applicable();
  out.cleanup = ancillary_step_not_applicable();
  out.warnings.push_back(std::move(warning));
  return out;
}

AncillaryOutcome ancillary_outcome_failed_text(std::string_view app_state, std::string_view warning) {
  return ancillary_outcome_failed(app_state, std::string(warning));
}

AncillaryOutcome ancillary_retry_outcome(const std::optional<std::string>& path) {
  AncillaryOutcome out;
  out.primary_ok = true;
  out.app_state = "unknown";
  out.path = path;
  out.provenance = ancillary_step_not_applicable();
  out.cleanup = ancillary_step_not_applicable();
  return out;
}

AncillaryStep ancillary_step_ok(std::string_view detail) { return AncillaryStep{"ok", std::string(detail)}; }

AncillaryStep ancillary_step_ok_bare() { return AncillaryStep{"ok", std::nullopt}; }

AncillaryStep ancillary_step_failed(std::string_view detail) { return AncillaryStep{"failed", std::string(detail)}; }

AncillaryStep ancillary_step_failed_owned(std::string&& detail) { return AncillaryStep{"failed", std::move(detail)}; }

AncillaryStep ancillary_step_skipped(std::string_view detail) { return AncillaryStep{"skipped", std::string(detail)}; }

AncillaryStep ancillary_step_not_applicable() { return AncillaryStep{"not_applicable", std::nullopt}; }

// Repeated warnings are all kept, unlike recovery actions.
void push_outcome_warning(AncillaryOutcome& outcome, std::string_view warning) {
  outcome.warnings.emplace_back(warning);
}

// Compares the exact text, so actions differing only in case count as two; the first mention keeps
// its place.
void push_recovery_action(AncillaryOutcome& outcome, std::string_view action) {
  auto& actions = outcome.recovery_actions;
  if (std::find(actions.begin(), actions.end(), action) == actions.end()) actions.emplace_back(action);
}

}  // namespace morva
