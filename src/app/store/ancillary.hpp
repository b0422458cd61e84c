#pragma once
// The follow-up record of install, uninstall, adopt and retry results: how
// the main step left the app, and how the steps after it (writing the
// managed record, cleaning up) went.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"

namespace morva {

// One follow-up step. `state` is "ok", "failed", "skipped" or
// "not_applicable".
struct AncillaryStep {
  std::string state;
  std::optional<std::string> detail;

  bool operator==(const AncillaryStep&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("state", &AncillaryStep::state), json::nullable_field("detail", &AncillaryStep::detail)};
};

// Members in the order of their JSON keys.
struct AncillaryOutcome {
  bool primary_ok = false;
  std::string app_state;
  std::optional<std::string> install_class;
  std::optional<std::string> path;
  AncillaryStep provenance;
  AncillaryStep cleanup;
  std::vector<std::string> warnings;
  std::vector<std::string> recovery_actions;

  bool operator==(const AncillaryOutcome&) const = default;
  static constexpr auto fields = std::tuple{json::field("primaryOk", &AncillaryOutcome::primary_ok),
                                            json::field("appState", &AncillaryOutcome::app_state),
                                            json::nullable_field("installClass", &AncillaryOutcome::install_class),
                                            json::nullable_field("path", &AncillaryOutcome::path),
                                            json::field("provenance", &AncillaryOutcome::provenance),
                                            json::field("cleanup", &AncillaryOutcome::cleanup),
                                            json::field("warnings", &AncillaryOutcome::warnings),
                                            json::field("recoveryActions", &AncillaryOutcome::recovery_actions)};
};

// A successful main step: both follow-up steps "ok" without detail, no path,
// no warnings, no recovery actions.
AncillaryOutcome ancillary_outcome_ok(std::string_view app_state, std::optional<std::string_view> install_class);
// A failed main step: both follow-up steps "not_applicable", no install
// class, no path, `warning` the one warning.
AncillaryOutcome ancillary_outcome_failed(std::string_view app_state, std::string&& warning);
AncillaryOutcome ancillary_outcome_failed_text(std::string_view app_state, std::string_view warning);
// Where a retry of listed follow-up steps starts: the main step counted
// done, the app's state unknown, `path` as the caller names it, and both
// steps "not_applicable" until a listed one runs.
AncillaryOutcome ancillary_retry_outcome(const std::optional<std::string>& path);

// Steps. An empty detail stays an empty text; the bare forms have none.
AncillaryStep ancillary_step_ok(std::string_view detail);
AncillaryStep ancillary_step_ok_bare();
AncillaryStep ancillary_step_failed(std::string_view detail);
AncillaryStep ancillary_step_failed_owned(std::string&& detail);
AncillaryStep ancillary_step_skipped(std::string_view detail);
AncillaryStep ancillary_step_not_applicable();

void push_outcome_warning(AncillaryOutcome& outcome, std::string_view warning);
// Appends `action` unless the outcome already lists it.
void push_recovery_action(AncillaryOutcome& outcome, std::string_view action);

}  // namespace morva
