#include "src/app/store/ancillary.hpp"

#include <algorithm>

namespace morva {

json::Json AncillaryStep::to_json() const { return json::to_json(*this); }

json::Json AncillaryOutcome::to_json() const { return json::to_json(*this); }

AncillaryOutcome ancillary_outcome_ok(std::string_view app_state, std::string_view install_class) {
  AncillaryOutcome out;
  out.primary_ok = true;
  out.app_state = std::string(app_state);
  out.install_class = std::string(install_class);
  out.provenance = AncillaryStep{"ok", std::nullopt};
  out.cleanup = AncillaryStep{"ok", std::nullopt};
  return out;
}

AncillaryStep ancillary_step_failed(std::string_view detail) { return AncillaryStep{"failed", std::string(detail)}; }

AncillaryStep ancillary_step_ok(std::string_view detail) { return AncillaryStep{"ok", std::string(detail)}; }

void push_recovery_action(AncillaryOutcome& outcome, std::string_view action) {
  auto& actions = outcome.recovery_actions;
  if (std::find(actions.begin(), actions.end(), action) == actions.end()) actions.emplace_back(action);
}

}  // namespace morva
