/*
 * Keeps the self-update policy in step with an MSIX deployment by means of a journal on disk.
 * Before the deployment a journal records the target package with the previous and the requested
 * setting, and the slot holds that transaction in memory. Commit applies the requested setting and
 * rollback the previous one, and then the journal is deleted. A transaction dropped from the slot
 * leaves its file behind, and recovery settles it by asking which package is registered. The
 * setting must be applied before the journal goes, since the file is the only record that outlives
 * the process.
 */
#include "src/app/win/msix_policy_tx.hpp"

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "src/app/store/user_env.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;

namespace {

// Must stay lower case: the target is lowered before the comparison, so a capital here would match
// nothing.
constexpr std::string_view kIdentityPrefix = "tavren.morva_";
constexpr TxJournalKind kJournalKind{.folder = kMsixPolicyTransactionsDirName,
                                     .texts = {.no_folder = "无法定位 MSIX 策略事务目录",
                                               .create_folder = "创建 MSIX 策略事务目录失败: {}",
                                               .write = "写入 MSIX 策略事务失败: {}",
                                               .read = "读取 MSIX 策略事务失败: {}",
                                               .parse = "解析 MSIX 策略事务失败: {}",
                                               .remove = "删除 MSIX 策略事务失败（{}）: {}"},
                                     .backup = platform::BackupStep::Refresh,
                                     .made = TxFolder::Plain};

std::string text_of(const fs::path& path) { return morva::text::path_text(path); }

// A journal that can never be finished goes out of the way, so that it
// blocks no later transaction; its content stays for a person to read.
void move_aside(const fs::path& path, const std::string& why) {
  // When the move fails, the journal stays in place and begin_msix_policy_tx may go on refusing
  // because of it.
  if (auto aside = msix_policy_journal().move_aside(path); !aside)
    LOG_ERROR(kMsixPolicyTxLogTarget,
              "MSIX policy transaction unreadable and could not be moved aside path={} error={} move_error={}",
              text_of(path), why, aside.error());
  else
    LOG_ERROR(kMsixPolicyTxLogTarget, "MSIX policy transaction unreadable; moved aside path={} aside={} error={}",
              text_of(path), text_of(*aside), why);
}

}  // namespace

// Built on first use and shared, so beginning, deleting and recovering all work on the same
// folder.
const TxJournal<MsixPolicyJournal>& msix_policy_journal() {
  static const TxJournal<MsixPolicyJournal> journal(kJournalKind);
  return journal;
}

std::string serialize_msix_policy_journal(const MsixPolicyJournal& journal) {
  return TxJournal<MsixPolicyJournal>::serialize(journal);
}

Expected<MsixPolicyJournal, std::string> parse_msix_policy_journal(std::string_view text) {
  return TxJournal<MsixPolicyJournal>::parse(text);
}

std::optional<fs::path> msix_policy_transactions_dir() { return msix_policy_journal().folder(); }

Expected<MsixPolicyJournal, AppError> begin_msix_policy_tx(std::string_view target, bool previous_disabled,
                                                           bool requested_disabled, const Clock& clock) {
  const std::string_view trimmed = text::trim(target);
  // The lower bound of 13 is the length of the prefix itself. "Tavren.Morva_2.0" has 16 characters
  // and matches once lowered.
  if (trimmed.size() < 13 || trimmed.size() > 512 || !text::ascii_lower(trimmed).starts_with(kIdentityPrefix))
    return std::unexpected(AppError::internal("MSIX 策略事务的目标包身份无效"));
  // One pending journal at most. With two, recovery would apply a setting for each in turn and the
  // last one listed would win.
  if (const auto pending = msix_policy_journal().first())
    return std::unexpected(AppError::internal(
        fmt::format("仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试（{}）", text_of(*pending))));

  MsixPolicyJournal journal;
  journal.id = TRY(msix_policy_journal().new_id());
  journal.target_package_full_name = std::string(trimmed);
  // Previous first, requested second. Both are bools, so a swap would compile and turn commit and
  // rollback around.
  journal.transition = {previous_disabled, requested_disabled};
  journal.started_unix = unix_seconds(clock);

  // Written before returning, so a caller holds a transaction only when its journal is on disk.
  TRY(msix_policy_journal().write(journal));
  LOG_INFO(kMsixPolicyTxLogTarget, "MSIX policy transaction prepared id={} target={}", journal.id,
           journal.target_package_full_name);
  return journal;
}

// Returns warnings instead of an error, because the package work is already decided by now. For a
// transition from false to true, commit applies true and rollback applies false.
std::vector<std::string> finish_msix_policy_tx(const MsixPolicyJournal& transaction, bool committed) {
  const bool value = committed ? transaction.transition.requested_disabled : transaction.transition.previous_disabled;
  // A failure here returns before the deletion, which leaves the journal for recovery to try
  // again.
  if (auto applied = apply_morva_self_update_policy(value); !applied) {
    const std::string error = applied.error().to_string();
    LOG_WARN(kMsixPolicyTxLogTarget, "MSIX policy transaction finalization warning id={} error={}", transaction.id,
             error);
    return {fmt::format("MSIX 已处理，但自动更新策略暂未完成（{}）；管理器下次启动会重试", error)};
  }
  crash_point("msix-policy.applied");
  // The setting is already in force here. A journal that can't be deleted costs only a repeated
  // application at recovery, but blocks a new transaction until then.
  if (auto deleted = delete_msix_policy_journal(transaction.id); !deleted) {
    const std::string error = deleted.error().to_string();
    LOG_WARN(kMsixPolicyTxLogTarget, "MSIX policy transaction cleanup warning id={} error={}", transaction.id, error);
    return {fmt::format("自动更新策略已生效，但 MSIX 策略事务日志暂未清理（{}）；下次启动会自动清理", error)};
  }
  return {};
}

Expected<void, AppError> delete_msix_policy_journal(std::string_view id) { return msix_policy_journal().remove(id); }

MsixPolicySlot::~MsixPolicySlot() { drop_live_msix_policy_tx(*this); }

void MsixPolicySlot::put(MsixPolicyJournal transaction) {
  // An unfinished transaction still in the slot is logged as pending before it is replaced; its
  // journal file is not touched.
  drop_live_msix_policy_tx(*this);
  live_ = std::move(transaction);
}

std::optional<MsixPolicyJournal> MsixPolicySlot::take() {
  std::optional<MsixPolicyJournal> out = std::move(live_);
  // A moved-from optional still counts as engaged. Without the reset the destructor would report a
  // transaction that was already taken.
  live_.reset();
  return out;
}

// Emptying the slot first means a transaction is finished once: a later commit, rollback or drop
// finds nothing and does nothing. This holds even when finishing fails, as the journal then
// carries the work on.
std::vector<std::string> commit_msix_policy_tx(MsixPolicySlot& slot) {
  const auto live = slot.take();
  return live ? finish_msix_policy_tx(*live, true) : std::vector<std::string>{};
}

std::vector<std::string> rollback_msix_policy_tx(MsixPolicySlot& slot) {
  const auto live = slot.take();
  return live ? finish_msix_policy_tx(*live, false) : std::vector<std::string>{};
}

// Only logs and forgets the in-memory copy. Deleting the journal here would lose the setting to
// restore.
void drop_live_msix_policy_tx(MsixPolicySlot& slot) {
  if (const auto live = slot.take())
    LOG_WARN(kMsixPolicyTxLogTarget, "MSIX policy transaction left pending for startup recovery id={} target={}",
             live->id, live->target_package_full_name);
}

// Runs right before the deployment, and an error from it is returned in place of going on. Closing
// comes first, so a copy that can't be closed leaves no journal behind.
Expected<void, EngineError> persist_policy_before_msix(MsixPolicyHookContext& context) {
  using morva_win_engine::kSourceMsix;
  using morva_win_engine::kSourcePortable;
  if (context.existing && context.existing->source == kSourceMsix && context.close_install)
    TRY(context.close_install(context.existing->path));
  if (context.previous && context.previous->source == kSourcePortable && context.close_install)
    TRY(context.close_install(context.previous->path));
  if (context.policy) {
    auto begun = begin_msix_policy_tx(context.target, context.policy->previous_disabled,
                                      context.policy->requested_disabled, *context.clock);
    if (!begun) return std::unexpected(EngineError::io(begun.error().to_string()));
    // In the slot before the extra step runs, so that the rollback below can find it.
    context.slot->put(std::move(*begun));
    crash_point("msix-policy.begun");
  }
  if (context.extra_step) {
    // The deployment has not been reached, so the previous setting is restored at once. Rollback
    // warnings join the error text: one warning "w" is appended as "；w", none adds nothing.
    // Without a policy in the slot the rollback does nothing.
    if (auto done = context.extra_step(); !done) {
      const std::vector<std::string> warnings = rollback_msix_policy_tx(*context.slot);
      std::string suffix;
      for (const std::string& warning : warnings) suffix += (suffix.empty() ? "" : "；") + warning;
      if (!suffix.empty()) suffix = "；" + suffix;
      return std::unexpected(EngineError::io(fmt::format(
          "persist historical self-update policy before MSIX deployment: {}{}", done.error().to_string(), suffix)));
    }
    crash_point("msix-policy.hook-done");
  }
  // Reported last, when no step here can fail any more; an earlier error returns without these
  // reports.
  if (context.report_phase) context.report_phase(OperationPhase::Committing);
  if (context.report_evidence) context.report_evidence(OperationEvidence::OutcomeAmbiguous);
  return {};
}

// Each journal scanned ends in exactly one count, so scanned equals committed plus rolled_back
// plus failed. One failure does not stop the others.
MsixPolicyRecoverySummary recover_msix_policy_journals(const RegisteredPackageQuery& registered_package) {
  MsixPolicyRecoverySummary summary;
  const TxJournal<MsixPolicyJournal>& files = msix_policy_journal();
  // The listing is taken whole first: moving a journal aside changes the folder.
  for (const fs::path& path : files.list()) {
    ++summary.scanned;
    const auto failed = [&](const std::string& error) {
      ++summary.failed;
      LOG_ERROR(kMsixPolicyTxLogTarget, "MSIX policy transaction recovery failed path={} error={}", text_of(path),
                error);
    };
    auto journal = files.read(path);
    if (!journal) {
      const std::string error = journal.error().to_string();
      failed(error);
      move_aside(path, error);
      continue;
    }
    // Another version may give the fields another meaning, so no setting is applied from it.
    if (journal->schema_version != kMsixPolicyJournalVersion) {
      const std::string error = fmt::format("不支持的 MSIX 策略事务版本 {}", journal->schema_version);
      failed(error);
      move_aside(path, error);
      continue;
    }
    // Without a query this is a success holding no package, so the journal is rolled back.
    auto registered = registered_package ? registered_package() : Expected<std::optional<std::string>, EngineError>{};
    // The journal itself is sound, so it stays in place for a later recovery instead of being
    // moved aside.
    if (!registered) {
      failed(AppError::engine(registered.error()).to_string());
      continue;
    }
    // The whole full name must match, ignoring case. For target "Tavren.Morva_2.0", a registered
    // "tavren.morva_2.0" selects the requested setting; "Tavren.Morva_1.0" or no package selects
    // the previous one.
    const bool committed =
        registered->has_value() && text::iequals_ascii(**registered, journal->target_package_full_name);
    const bool value = committed ? journal->transition.requested_disabled : journal->transition.previous_disabled;
    if (auto applied = apply_morva_self_update_policy(value); !applied) {
      failed(applied.error().to_string());
      continue;
    }
    // Counted as failed although the setting is applied; the next recovery decides and applies
    // again.
    if (auto removed = files.remove_file(path); !removed) {
      failed(removed.error().to_string());
      continue;
    }
    ++(committed ? summary.committed : summary.rolled_back);
  }
  if (summary.scanned != 0)
    LOG_INFO(kMsixPolicyTxLogTarget,
             "MSIX policy transaction recovery summary scanned={} committed={} rolled_back={} failed={}",
             summary.scanned, summary.committed, summary.rolled_back, summary.failed);
  return summary;
}

}  // namespace morva
