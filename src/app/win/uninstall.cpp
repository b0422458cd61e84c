/*
 * Removes the installed copy once the caller has confirmed and a record proves the copy is
 * managed. uninstall_windows detects the copy, refuses external ones, and hands the rest to the
 * MSIX or the portable path according to the copy's source. Both paths remove the app first and
 * clear its records only after that succeeded, so a failed removal leaves the copy managed and can
 * be tried again. Later failures go into the outcome as failed steps with recovery actions, and
 * the result keeps its success.
 */
#include "src/app/win/uninstall.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/app/ops/ancillary_retry.hpp"
#include "src/app/win/status.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

using morva_win_engine::InstalledWindowsMorva;

namespace {

constexpr std::string_view kUserDataRemoved = "User data was removed.";
constexpr std::string_view kUserDataPreserved = "User data was preserved.";

std::string with_retry_hint(std::string_view message) {
  return fmt::format("{}（主卸载已完成，附属步骤有失败 — 可仅重试清理）", message);
}

// Drops every record of the removed folder; the error text when the store
// cannot be saved.
std::optional<std::string> clear_records(ProvenanceStore store, const std::string& path) {
  // Matches on the folder alone, so records of the same folder with other versions go as well. The
  // store is this function's own copy; a failed save leaves the caller nothing to undo.
  std::erase_if(store.managed, [&](const ManagedRecord& record) { return record.path == path; });
  if (auto saved = save_provenance(store); !saved) return saved.error().to_string();
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view needle) { return text::contains(text, needle); }

Expected<WinUninstallResult, AppError> remove_msix(PortableCleanup& removal, const InstalledWindowsMorva& installed,
                                                   ProvenanceStore store, bool purge_user_data) {
  // The app's processes are closed before the package is touched; if that fails, the error returns
  // with package, records and user data unchanged.
  if (auto closed = removal.close_install_processes(installed.path); !closed) return std::unexpected(closed.error());
  auto report = removal.remove_msix_package();
  // Two kinds of failure: an engine error ends the call here, while a report with success false
  // still becomes a result, with the app state "present".
  if (!report) return std::unexpected(AppError::engine(report.error()));

  WinUninstallResult result;
  result.success = report->success;
  result.action = "remove-msix";
  result.installed_before = installed;
  if (report->success) {
    result.outcome = ancillary_outcome_ok("absent", install_class::kNone);
    if (auto failed = clear_records(std::move(store), installed.path)) {
      const std::string detail = fmt::format("托管记录清除失败（{}）", *failed);
      result.outcome.provenance = ancillary_step_failed(detail);
      push_outcome_warning(result.outcome, detail);
      push_recovery_action(result.outcome, ancillary_action::kClearProvenance);
      result.outcome.path = installed.path;
    }
    // Copied before the purge, which is handed this list; assigning it afterwards would overwrite
    // whatever the list had gained.
    result.notes = report->notes;
    if (purge_user_data) {
      auto purged = removal.purge_user_data(result.notes);
      if (!purged) {
        const std::string detail = fmt::format("user data purge failed: {}", purged.error().to_string());
        result.notes.push_back(detail);
        result.outcome.cleanup = ancillary_step_failed(detail);
        push_recovery_action(result.outcome, ancillary_action::kPurgeUserData);
      } else {
        // Only Deleted counts as purged. Any other successful answer still makes the cleanup step
        // ok, but the flag stays false and no removal note is added.
        result.purged_user_data = *purged == UserDataPurge::Deleted;
        if (result.purged_user_data) result.notes.emplace_back(kUserDataRemoved);
        result.outcome.cleanup = ancillary_step_ok_bare();
      }
    } else {
      result.notes.emplace_back(kUserDataPreserved);
      result.outcome.cleanup = ancillary_step_skipped("user data preserved");
    }
  } else {
    result.outcome = ancillary_outcome_failed_text("present", report->message);
  }
  result.notes.insert(result.notes.end(), result.outcome.warnings.begin(), result.outcome.warnings.end());
  // The message is taken from the report before the next statement moves the report into the
  // result.
  result.message = has_failed_ancillary_step(result.outcome) ? with_retry_hint(report->message) : report->message;
  result.msix = std::move(*report);
  return result;
}

// The recovery actions of a partial portable cleanup, from its notes.
void push_cleanup_actions(AncillaryOutcome& outcome, const std::vector<std::string>& notes) {
  // The actions are derived from the wording of the notes, so changing those texts changes what
  // can be retried. This match is case sensitive, unlike the user data match below, which lowers
  // the note first.
  const bool metadata = std::any_of(notes.begin(), notes.end(), [](const std::string& note) {
    return contains(note, "Start Menu") || contains(note, "Apps & Features") || contains(note, "uninstall entry");
  });
  if (metadata) push_recovery_action(outcome, ancillary_action::kCleanupMetadata);
  for (const std::string& note : notes) {
    const std::string lower = text::ascii_lower(note);
    // Both words must be in the same note: "User data purge failed" matches, "User data was
    // preserved." does not. The loop stops at the first hit, so the action is pushed once.
    if (contains(lower, "user data") && contains(lower, "failed")) {
      push_recovery_action(outcome, ancillary_action::kPurgeUserData);
      break;
    }
  }
  // A failed cleanup must leave something to retry, so unrecognised notes fall back to the
  // metadata cleanup. This relies on the list being empty on entry.
  if (outcome.recovery_actions.empty()) push_recovery_action(outcome, ancillary_action::kCleanupMetadata);
}

Expected<WinUninstallResult, AppError> remove_portable(PortableCleanup& removal, const InstalledWindowsMorva& installed,
                                                       ProvenanceStore store, bool purge_user_data) {
  // One call covers the files, the metadata and, when asked, the user data; the steps below are
  // read back from its report instead of being run one by one.
  auto report = removal.uninstall_portable(installed.path, purge_user_data);
  if (!report) return std::unexpected(AppError::engine(report.error()));

  AncillaryOutcome outcome;
  outcome.primary_ok = report->success;
  outcome.app_state = report->success ? "absent" : "present";
  if (report->success) outcome.install_class = install_class::kNone;
  outcome.path = installed.path;
  outcome.provenance = ancillary_step_ok_bare();
  if (report->success) {
    if (auto failed = clear_records(std::move(store), installed.path))
      outcome.provenance = ancillary_step_failed(fmt::format("托管记录清除失败（{}）", *failed));
  }
  if (!report->partial) {
    outcome.cleanup = ancillary_step_ok_bare();
  } else {
    // The first note containing "cleanup failed" becomes the step's detail; a partial report
    // without such a note gets the fixed text.
    const auto note = std::find_if(report->notes.begin(), report->notes.end(),
                                   [](const std::string& n) { return contains(n, "cleanup failed"); });
    outcome.cleanup = ancillary_step_failed(note != report->notes.end() ? *note : "metadata cleanup failed");
  }
  outcome.warnings = report->notes;
  // Success without removed files means the folder was already gone. The warning has to follow the
  // assignment above, which replaces the whole list.
  if (report->success && !report->removed_files) outcome.warnings.emplace_back(kUninstallTreeAbsent);
  // Runs before the provenance action is pushed: that action would make the list non-empty and
  // suppress the fallback in push_cleanup_actions.
  if (outcome.cleanup.state == "failed") push_cleanup_actions(outcome, report->notes);
  if (outcome.provenance.state == "failed") push_recovery_action(outcome, ancillary_action::kClearProvenance);

  WinUninstallResult result;
  result.success = report->success;
  result.action = "remove-portable";
  result.installed_before = installed;
  result.notes = report->notes;
  result.notes.insert(result.notes.end(), outcome.warnings.begin(), outcome.warnings.end());
  result.message = has_failed_ancillary_step(outcome) ? with_retry_hint(report->message) : report->message;
  result.purged_user_data = report->purged_user_data;
  result.outcome = std::move(outcome);
  result.portable = std::move(*report);
  return result;
}

}  // namespace

Expected<WinUninstallResult, AppError> uninstall_windows(InstallProbe& probe, PortableCleanup& removal,
                                                         const WindowsUpdateRequest& request, bool confirm,
                                                         bool purge_user_data) {
  LOG_INFO(kWinUpdateLogTarget, "Windows uninstall start purge_user_data={}", purge_user_data);
  // Checked before the store is read or the machine probed, so an unconfirmed call has no effect
  // beyond the log line.
  if (!confirm) return std::unexpected(AppError::internal(std::string(kUninstallNeedsConfirmation)));

  const auto installed = detect_install_with_records(probe, request.install_root, load_provenance().store.managed);
  // Nothing to remove counts as success, so repeating a finished uninstall is not an error.
  if (!installed) {
    WinUninstallResult result;
    result.success = true;
    result.action = "none";
    result.message = std::string(kUninstallNothingInstalled);
    result.outcome = ancillary_outcome_ok("absent", install_class::kNone);
    return result;
  }

  // The copy that is changed and saved below.
  ProvenanceStore store = load_provenance().store;
  // Detection can also return an unrecorded MSIX package, or a recorded folder whose version has
  // changed; both are refused here with nothing removed.
  if (!is_managed_install(store.managed, *installed)) {
    LOG_WARN(kWinUpdateLogTarget, "Windows uninstall rejected external install");
    WinUninstallResult result;
    result.success = false;
    result.action = "external-not-managed";
    result.message = std::string(kUninstallExternal);
    result.installed_before = *installed;
    result.notes.emplace_back(kUninstallNothingRemoved);
    result.outcome = ancillary_outcome_failed_text("present", kUninstallExternalWarning);
    return result;
  }

  auto result = installed->source == morva_win_engine::kSourceMsix
                    ? remove_msix(removal, *installed, std::move(store), purge_user_data)
                    : remove_portable(removal, *installed, std::move(store), purge_user_data);
  if (result) LOG_INFO(kWinUpdateLogTarget, "Windows uninstall complete purge_user_data={}", purge_user_data);
  return result;
}

}  // namespace morva
