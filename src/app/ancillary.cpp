/*
 * Builds an outcome made of a primary result and two side steps, and turns it into JSON. The step
 * helpers return a separate step and leave primary_ok alone, so a failed side step does not by
 * itself turn the primary result into a failure.
 */
#include "src/app/ancillary.hpp"

#include <algorithm>

namespace morva {
namespace {

// An absent value becomes an explicit null, so its key stays in the object.
json::Json optional_text(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

}  // namespace

json::Json AncillaryStep::to_json() const {
  json::Json out = json::Json::object();
  out["state"] = state;
  out["detail"] = optional_text(detail);
  return out;
}

json::Json AncillaryOutcome::to_json() const {
  json::Json out = json::Json::object();
  out["primaryOk"] = primary_ok;
  out["appState"] = app_state;
  out["installClass"] = optional_text(install_class);
  out["path"] = optional_text(path);
  out["provenance"] = provenance.to_json();
  out["cleanup"] = cleanup.to_json();
  out["warnings"] = warnings;
  out["recoveryActions"] = recovery_actions;
  return out;
}

// The path stays unset and is written as null, while an empty install_class is written as "".
AncillaryOutcome ancillary_outcome_ok(std::string_view app_state, std::string_view install_class) {
  AncillaryOutcome out;
  out.primary_ok = true;
  out.app_state = std::string(app_state);
  out.install_class = std::string(install_class);
  out.provenance = AncillaryStep{"ok", std::nullopt};
  out.cleanup = AncillaryStep{"ok", std::nullopt};
  return out;
}

AncillaryStep ancillary_step_failed(std::string_view detail) {
  return AncillaryStep{"failed", std::string(detail)};
}

AncillaryStep ancillary_step_ok(std::string_view detail) {
  return AncillaryStep{"ok", std::string(detail)};
}

// Keeps first-seen order: pushing "a", "b", "a" leaves "a", "b".
void push_recovery_action(AncillaryOutcome& outcome, std::string_view action) {
  auto& actions = outcome.recovery_actions;
  if (std::find(actions.begin(), actions.end(), action) == actions.end()) actions.emplace_back(action);
}

}  // namespace morva
