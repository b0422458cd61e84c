/*
 * Runs the recovery steps the caller lists and gathers their results into one AncillaryOutcome and
 * a joined message. Each step writes its state into the shared outcome, asks for its own action
 * again through push_recovery_action when it fails, and returns a message instead of an error. The
 * two provenance steps share outcome.provenance and the two cleanup steps share outcome.cleanup,
 * so the step that runs later decides the state shown, while the earlier step's message stays in
 * the text.
 */
#include "src/app/win/ancillary_retry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/win/status.hpp"

namespace morva {

using morva_win_engine::EngineError;

namespace {

constexpr std::string_view kNoActionRan =
    "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / cleanup_metadata / purge_user_data）";

// The text an engine failure leaves in a step and a message.
std::string engine_failure_text(const EngineError& error) { return AppError::engine(error).to_string(); }

// Each step below updates the outcome and returns its message.

std::string record_provenance_step(InstallProbe& probe, const WindowsUpdateRequest& request,
                                   AncillaryOutcome& outcome) {
  std::string message;
  const WinStatusResponse status = install_status(probe, request);
  if (!status.installed) {
    outcome.provenance = ancillary_step_failed("未检测到可记录的 Morva 安装");
    outcome.app_state = "absent";
    message = "未检测到 Morva，无法写入托管记录";
  } else {
    // The helper fills an outcome of its own. Three of its fields are copied, and its first
    // warning becomes the message when it failed; the rest of the caller's outcome stays as it
    // was.
    const AncillaryOutcome recorded =
        record_provenance_for_install(std::nullopt, *status.installed, record_source::kManagerInstalledRecovery);
    outcome.provenance = recorded.provenance;
    outcome.app_state = recorded.app_state;
    outcome.install_class = recorded.install_class;
    if (recorded.provenance.state != "failed") {
      message = "托管记录已重新写入";
    } else {
      message = recorded.warnings.empty() ? std::string("托管记录写入失败") : recorded.warnings.front();
    }
  }
  // Checked once for both branches, whether no install was found or the write failed.
  if (outcome.provenance.state == "failed") push_recovery_action(outcome, ancillary_action::kRecordProvenance);
  return message;
}

std::string clear_provenance_step(const std::optional<std::string>& path, AncillaryOutcome& outcome) {
  // A damaged or missing file yields the backup's store or an empty one,
  // which is then saved.
  ProvenanceStore store = load_provenance().store;
  if (path) {
    // With a path, the records of that path go, whether or not the folder still exists.
    std::erase_if(store.managed, [&](const ManagedRecord& record) { return record.path == *path; });
  } else {
    // Without a path, the disk decides: of two records, one whose folder is there and one whose
    // folder was deleted, only the second goes.
    std::erase_if(store.managed,
                  [](const ManagedRecord& record) { return !platform::exists(record.path, platform::Links::Follow); });
  }
  if (auto saved = save_provenance(store); !saved) {
    const std::string text = saved.error().to_string();
    outcome.provenance = ancillary_step_failed(text);
    push_recovery_action(outcome, ancillary_action::kClearProvenance);
    return fmt::format("清除托管记录仍失败: {}", text);
  }
  // Also reached when no record matched, so clearing twice succeeds twice.
  outcome.provenance = AncillaryStep{"ok", std::nullopt};
  return "陈旧托管记录已清除";
}

std::string cleanup_metadata_step(PortableCleanup& cleanup, AncillaryOutcome& outcome) {
  // The flag stays false so that user data is deleted only by the separate purge step, which
  // purge_allowed guards.
  auto report = cleanup.remove_shortcut_and_uninstall_entry(/*purge_user_data=*/false);
  if (!report) {
    const std::string text = engine_failure_text(report.error());
    outcome.cleanup = ancillary_step_failed(text);
    push_recovery_action(outcome, ancillary_action::kCleanupMetadata);
    return fmt::format("元数据清理失败: {}", text);
  }
  // A partial cleanup counts as failed although some of the work was done: the action is asked for
  // again, and the report's message serves both as the step's cause and as the answer.
  if (report->partial) {
    outcome.cleanup = ancillary_step_failed(report->message);
    push_recovery_action(outcome, ancillary_action::kCleanupMetadata);
  } else {
    outcome.cleanup = AncillaryStep{"ok", std::nullopt};
  }
  // Notes are kept for full and partial cleanups alike; an outright failure has already returned
  // and has no report.
  outcome.warnings.insert(outcome.warnings.end(), report->notes.begin(), report->notes.end());
  return report->message;
}

std::string purge_user_data_step(PortableCleanup& cleanup, AncillaryOutcome& outcome) {
  std::vector<std::string> warnings;
  auto purged = cleanup.purge_user_data(warnings);
  std::string message;
  if (!purged || *purged == UserDataPurge::NoHomeFolder) {
    // Without a home folder nothing was deleted: that is no success, and the
    // user can try again once the folder is known.
    const std::string text = purged ? std::string(kPurgeWithoutHome) : engine_failure_text(purged.error());
    outcome.cleanup = ancillary_step_failed(text);
    push_recovery_action(outcome, ancillary_action::kPurgeUserData);
    message = fmt::format("清除用户数据仍失败: {}", text);
  } else {
    // A folder that was not there is purged as well.
    outcome.cleanup = ancillary_step_ok("user data purged");
    message = "用户数据已清除";
  }
  // Added after both branches, so what the purge noted before it failed is kept.
  outcome.warnings.insert(outcome.warnings.end(), warnings.begin(), warnings.end());
  return message;
}

// Puts the separator between parts only: "a" and "b" with "; " give "a; b", and a single part
// comes back unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

Expected<AncillaryRetryResult, AppError> run_ancillary_action(InstallProbe& probe, PortableCleanup& cleanup,
                                                              const WindowsUpdateRequest& request,
                                                              const std::vector<std::string>& actions,
                                                              const std::optional<std::string>& path,
                                                              bool purge_allowed) {
  AncillaryOutcome outcome = ancillary_retry_outcome(path);

  std::vector<std::string> messages;
  // A fixed order, whatever the order of the list; a later step of the same
  // record replaces the earlier one's state.
  if (lists_ancillary_action(actions, ancillary_action::kRecordProvenance))
    messages.push_back(record_provenance_step(probe, request, outcome));
  if (lists_ancillary_action(actions, ancillary_action::kClearProvenance))
    messages.push_back(clear_provenance_step(path, outcome));
  if (lists_ancillary_action(actions, ancillary_action::kCleanupMetadata))
    messages.push_back(cleanup_metadata_step(cleanup, outcome));
  // A purge that is listed but not allowed is skipped without a message. If it was the only
  // action, messages stays empty and the call fails below.
  if (purge_allowed && lists_ancillary_action(actions, ancillary_action::kPurgeUserData))
    messages.push_back(purge_user_data_step(cleanup, outcome));

  if (messages.empty()) return std::unexpected(AppError::internal(std::string(kNoActionRan)));
  return AncillaryRetryResult{std::move(outcome), join(messages, "; ")};
}

}  // namespace morva
