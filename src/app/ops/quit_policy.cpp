/*
 * Decides whether the process may end, from the operation lock's state and the confirm-close
 * setting, and carries out what leaving requires in the same step. decide_quit_with_settings
 * answers at once when an approval is already recorded; otherwise it loads the setting and passes
 * on to decide_quit_and_cancel_downloads. That function reduces the lock's state to a presence, a
 * phase and a kind, lets the pure rule quit_decision_for_operation judge them, and acts on an
 * approval. Its hold lasts until it returns, so no operation can be acquired in this process
 * between the decision and the cancel requests.
 */
#include "src/app/ops/quit_policy.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/core/log_targets.hpp"

namespace morva {
namespace {

// "committing" -> "Committing", as the phase is named in log forms.
std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

QuitDecision other_process_block() {
  return QuitBlock{OperationPhase::Finishing, "other-process",
                   busy_operation_message(OperationPhase::Finishing, std::nullopt), std::nullopt};
}

// What must happen before the process ends; runs under the hold, which is
// fine because both cancel requests only raise atomic flags.
void carry_out_approved_quit(OperationLock::Hold& hold, Downloads& downloads, std::atomic<bool>& quit_approved) {
  hold.drop_unclaimed_lease();

  downloads.raise_mac_cancel_flag();
  const bool mac_requested = downloads.request_mac_download_cancel();
  LOG_INFO(kMacUpdateLogTarget, "macOS cancel download requested={}", mac_requested ? "true" : "false");

  downloads.raise_windows_cancel_flag();
  const bool win_requested = downloads.cancel_active_download();
  LOG_INFO(kWinUpdateLogTarget, "Windows cancel download requested={}", win_requested ? "true" : "false");

  // Set after the cancel requests are made; from here on decide_quit_with_settings returns Allow
  // without touching the lock or the downloads again.
  quit_approved.exchange(true);
}

}  // namespace

std::string optional_kind_log_form(const std::optional<OperationKind>& kind) {
  return text::debug_optional(kind ? std::optional<std::string_view>(to_string(*kind)) : std::nullopt);
}

std::string quit_decision_log_form(const QuitDecision& decision) {
  if (std::holds_alternative<QuitAllow>(decision)) return "Allow";
  if (std::holds_alternative<QuitConfirm>(decision)) return "Confirm";
  const auto& block = std::get<QuitBlock>(decision);
  return fmt::format("Block {{ phase: {}, reason_code: {}, reason: {}, kind: {} }}",
                     capitalised(to_string(block.phase)), text::debug_quoted(block.reason_code),
                     text::debug_quoted(block.reason), optional_kind_log_form(block.kind));
}

QuitDecision quit_decision_for_operation(bool confirm_close, bool operation_present, OperationPhase phase,
                                         std::optional<OperationKind> kind) {
  if (operation_present && !phase_is_interruptible(phase)) {
    // "committing" wins whether or not a kind is known. After that a missing kind marks another
    // process, because an operation active here supplies its kind: a blocking Finishing phase
    // gives "other-process" without a kind and "finishing" with Install.
    std::string reason_code = phase == OperationPhase::Committing ? "committing"
                              : !kind                             ? "other-process"
                                                                  : "finishing";
    return QuitBlock{phase, std::move(reason_code), busy_operation_message(phase, kind), kind};
  }
  if (confirm_close) return QuitConfirm{};
  return QuitAllow{};
}

QuitDecision decide_quit_and_cancel_downloads(OperationLock& lock, Downloads& downloads, bool confirm_close,
                                              bool accept_confirm, std::atomic<bool>& quit_approved) {
  auto hold = lock.hold();
  // A holder failed mid-update: nothing can be known, so treat it as another
  // manager at work.
  if (hold.unusable()) return other_process_block();

  (void)hold.reclaim_stale_detached();

  bool present = false;
  OperationPhase phase = OperationPhase::Idle;
  std::optional<OperationKind> kind;
  if (const ActiveOperation* active = hold.active()) {
    present = true;
    phase = active->phase;
    kind = active->kind;
  } else if (hold.probe_lock_file_held_elsewhere()) {
    // A held lock file tells neither phase nor kind. Finishing stands in for the phase and the
    // kind stays empty, the pair that the rule reports as "other-process".
    present = true;
    phase = OperationPhase::Finishing;
  }

  QuitDecision decision = quit_decision_for_operation(confirm_close, present, phase, kind);
  const bool approved =
      std::holds_alternative<QuitAllow>(decision) || (accept_confirm && std::holds_alternative<QuitConfirm>(decision));
  if (approved) carry_out_approved_quit(hold, downloads, quit_approved);
  // Stays Confirm even when accept_confirm turned it into an approval, so Confirm alone does not
  // tell a caller whether the quit was carried out.
  return decision;
}

QuitDecision decide_quit_with_settings(OperationLock& lock, Downloads& downloads, bool accept_confirm,
                                       std::atomic<bool>& quit_approved) {
  if (quit_approved.load()) return QuitAllow{};
  // Loaded before the hold is taken, so the lock's mutex is not kept while settings are read.
  const bool confirm_close = load_settings().settings.confirm_close;
  return decide_quit_and_cancel_downloads(lock, downloads, confirm_close, accept_confirm, quit_approved);
}

}  // namespace morva
