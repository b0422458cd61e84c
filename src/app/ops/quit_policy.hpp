#pragma once
// May the application end now? Every way of asking it to end (window close,
// quit menu item, exit request, the native dialog, confirm_quit) gets one
// QuitDecision: allow, ask the user to confirm, or refuse while an operation
// is replacing files. When leaving is approved the policy also stops this
// process's downloads, drops a lease the interface took but no command used,
// and records that quitting was approved.
#include <atomic>
#include <optional>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/ops/oplock.hpp"

namespace morva {

struct QuitAllow {
  bool operator==(const QuitAllow&) const = default;
  static constexpr auto fields = std::tuple{json::tag("decision", "allow")};
};
struct QuitConfirm {
  bool operator==(const QuitConfirm&) const = default;
  static constexpr auto fields = std::tuple{json::tag("decision", "confirm")};
};
struct QuitBlock {
  OperationPhase phase = OperationPhase::Finishing;  // "committing" or "finishing"
  std::string reason_code;                           // "committing", "finishing", "other-process"
  std::string reason;                                // user-facing
  std::optional<OperationKind> kind;                 // none for another manager process

  bool operator==(const QuitBlock&) const = default;
  static constexpr auto fields =
      std::tuple{json::tag("decision", "block"), json::field("phase", &QuitBlock::phase),
                 json::field("reasonCode", &QuitBlock::reason_code), json::field("reason", &QuitBlock::reason),
                 json::omitted_field("kind", &QuitBlock::kind)};
};

// Written by json::write_value as {"decision": "allow" | "confirm" | "block"};
// a block goes on with "phase", "reasonCode", "reason" and, only when known,
// "kind".
using QuitDecision = std::variant<QuitAllow, QuitConfirm, QuitBlock>;

inline bool is_block(const QuitDecision& decision) { return std::holds_alternative<QuitBlock>(decision); }

// The log form: Allow, Confirm, or
// Block { phase: Committing, reason_code: "committing", reason: "…", kind: Some("update") }.
std::string quit_decision_log_form(const QuitDecision& decision);
// A kind as the log lines write it: None, or Some("update").
std::string optional_kind_log_form(const std::optional<OperationKind>& kind);

// The rule itself; no side effects.
QuitDecision quit_decision_for_operation(bool confirm_close, bool operation_present, OperationPhase phase,
                                         std::optional<OperationKind> kind);

// Decides under one hold of the lock's state and, when leaving is approved
// (Allow, or Confirm with `accept_confirm`), drops an unclaimed lease, raises
// both download cancel flags, asks both downloaders of `downloads` to cancel and sets
// `quit_approved`. A claimed operation is left to stop on the cancel flags.
// Never fails.
QuitDecision decide_quit_and_cancel_downloads(OperationLock& lock, Downloads& downloads, bool confirm_close,
                                              bool accept_confirm, std::atomic<bool>& quit_approved);

// What every quit request asks: Allow at once once quitting was approved;
// otherwise the decision above with confirmClose read afresh from the
// settings.
QuitDecision decide_quit_with_settings(OperationLock& lock, Downloads& downloads, bool accept_confirm,
                                       std::atomic<bool>& quit_approved);

}  // namespace morva
