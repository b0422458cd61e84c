/*
 * Keeps a portable install recoverable by writing each step of the folder swap to a journal on
 * disk. The observer begins the journal at BeforeMoveOld and parks it in the context's slot; later
 * engine stages rewrite its step there. A successful install ends in finalize_install_transaction,
 * a rolled back one in finish_live_install_transaction, and a guard dropped before either decides
 * whether the journal stays. complete_install_transaction does the same closing work for a journal
 * found later. The last functions turn unfinished journals into the paths a sweep must not touch.
 */
#include "src/app/win/install_tx.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/sys.hpp"
#include "platform/fs.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/install_root.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using morva_win_engine::PortableInstallEvent;
using morva_win_engine::PortableInstallStage;

namespace {

constexpr TxJournalKind kJournalKind{.folder = kInstallTransactionsDirName,
                                     .texts = {.no_folder = "无法定位 install-transactions 数据目录",
                                               .create_folder = "创建事务日志目录失败: {}",
                                               .write = "写入事务日志失败: {}",
                                               .read = "读取事务日志失败: {}",
                                               .parse = "解析事务日志失败: {}",
                                               .remove = "删除事务日志失败（{}）: {}"},
                                     .backup = platform::BackupStep::Refresh,
                                     .made = TxFolder::Private,
                                     .id_names_file = true};

// Values and texts are paired by position, here and in the step table, so both lists must change
// together. The texts are stored in journals: renaming one makes journals already on disk
// unreadable.
constexpr json::EnumTexts<InstallKind, 2> kKindTexts{
    "InstallKind", {InstallKind::MacosSwap, InstallKind::WindowsPortable}, {"macos-swap", "windows-portable"}};
constexpr json::EnumTexts<InstallStep, 8> kStepTexts{
    "InstallStep",
    {InstallStep::Prepared, InstallStep::OldMoved, InstallStep::NewInstalled, InstallStep::Verified,
     InstallStep::RollingBack, InstallStep::Completed, InstallStep::RolledBack, InstallStep::NeedsManual},
    {"prepared", "old-moved", "new-installed", "verified", "rolling-back", "completed", "rolled-back", "needs-manual"}};

// The journal's enumerations are read as strings first ("expected a string"
// for any other value), then as one of their texts.
template <class E, size_t N>
Expected<E, std::string> read_variant(const json::Json& value, const json::EnumTexts<E, N>& texts) {
  const std::string text = TRY(json::read_string(value));
  if (const auto variant = texts.parse(text)) return *variant;
  return std::unexpected(texts.unknown(text));
}

std::string text_of(const fs::path& path) { return morva::text::path_text(path); }

EngineError to_engine(const AppError& error) { return EngineError::io(error.to_string()); }

// Reporters are optional; both overloads skip an unset one, so callers need no check of their own.
void report(const PhaseReporter& reporter, OperationPhase phase) {
  if (reporter) reporter(phase);
}
void report(const EvidenceReporter& reporter, OperationEvidence evidence) {
  if (reporter) reporter(evidence);
}

// Folders named by the staging of a payload or a backup.
bool is_staging_folder_name(const fs::path& folder) {
  const std::string name = folder.filename().native();
  // The shortest prefixes below, "update-" and "backup-", have seven characters, so a shorter name
  // cannot match.
  if (!text::is_valid_utf8(name) || name.size() < 7) return false;
  return name.starts_with("update-") || name.starts_with("portable-") || name == ".morva-app-manager-staging" ||
         name.starts_with("Morva.rollback") || name.starts_with("backup-");
}

// The components of a path as text, either separator, empty ones dropped.
std::vector<std::string> components(const fs::path& path) {
  // "/a//b/" gives "/", "a", "b", and "a\b" gives "a", "b": repeated and trailing separators add
  // nothing.
  std::vector<std::string> out;
  const std::string text = path.native();
  std::string current;
  const bool absolute = !text.empty() && (text.front() == '/' || text.front() == '\\');
  // The leading separator is kept as a component of its own, so that the absolute "/a" and the
  // relative "a" do not compare equal.
  if (absolute) out.push_back("/");
  for (const char c : text) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it makes sure the next component
      // starts empty.
      current.clear();
    } else {
      current += c;
    }
  }
  // The last component has no separator after it to push it.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool is_prefix(const std::vector<std::string>& shorter, const std::vector<std::string>& longer) {
  // The size check must come first: std::equal reads as many elements from the longer list as the
  // shorter one has, and would run past the end without it.
  return shorter.size() <= longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

const TxJournal<InstallTransaction>& install_journal() {
  // Built on the first call and shared by all the helpers below, so each of them uses the same
  // folder, texts and backup rule.
  static const TxJournal<InstallTransaction> journal(kJournalKind);
  return journal;
}

std::string_view to_string(InstallKind kind) { return kKindTexts.to_string(kind); }

Expected<InstallKind, std::string> read_install_kind(const json::Json& value) {
  return read_variant(value, kKindTexts);
}

std::string_view to_string(InstallStep step) { return kStepTexts.to_string(step); }

Expected<InstallStep, std::string> read_install_step(const json::Json& value) {
  return read_variant(value, kStepTexts);
}

// NeedsManual is not terminal: the folders of such a journal stay in the protected list.
bool is_terminal(InstallStep step) { return step == InstallStep::Completed || step == InstallStep::RolledBack; }

std::string serialize_install_transaction(const InstallTransaction& transaction) {
  return TxJournal<InstallTransaction>::serialize(transaction);
}

Expected<InstallTransaction, std::string> parse_install_transaction(std::string_view text) {
  return TxJournal<InstallTransaction>::parse(text);
}

uint64_t unix_seconds(const Clock& clock) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
  // A negative count cast to uint64_t would wrap around, -1 becoming 18446744073709551615.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// ---- the journal files ---------------------------------------------------------

std::optional<fs::path> install_transactions_dir() { return install_journal().folder(); }

std::optional<fs::path> install_transaction_path(std::string_view id) { return install_journal().path_of(id); }

Expected<void, AppError> write_install_transaction(const InstallTransaction& transaction) {
  return install_journal().write(transaction);
}

Expected<InstallTransaction, AppError> read_install_transaction(const fs::path& path) {
  return install_journal().read(path);
}

Expected<void, AppError> delete_install_transaction(std::string_view id) { return install_journal().remove(id); }

// ---- the life of one journal -----------------------------------------------------

Expected<InstallTransaction, AppError> begin_install_transaction(InstallKind kind, const fs::path& install_path,
                                                                 const fs::path& new_path, const fs::path& backup_path,
                                                                 bool had_previous, std::optional<bool> was_running,
                                                                 const Clock& clock,
                                                                 const std::function<void(InstallTransaction&)>& fill) {
  InstallTransaction transaction;
  // The member's default of 1 stands for journals read without the key; a new one must be raised
  // to 2 here, or records_verdict() would be false for it.
  transaction.schema_version = kVerdictJournalSchemaVersion;
  transaction.id = TRY(install_journal().new_id());
  transaction.kind = kind;
  transaction.install_path = text_of(install_path);
  transaction.new_path = text_of(new_path);
  transaction.backup_path = text_of(backup_path);
  transaction.had_previous = had_previous;
  transaction.was_running = was_running;
  // One clock reading serves both fields, so they are equal until the first step change.
  transaction.started_unix = transaction.updated_unix = unix_seconds(clock);
  // Runs after the fields above are set because the callback may read them: the observer's copies
  // install_path into the chosen root and the record.
  if (fill) fill(transaction);
  // If this write fails the caller gets the error instead of a transaction, so no swap should
  // start on the strength of it.
  TRY(write_install_transaction(transaction));
  LOG_INFO(kInstallTxLogTarget, "install transaction prepared id={} kind={} install={}", transaction.id,
           to_string(kind), transaction.install_path);
  return transaction;
}

Expected<void, AppError> set_install_step(InstallTransaction& transaction, InstallStep step, const Clock& clock) {
  // Memory changes before the disk. When the write of OldMoved fails, the guard still sees
  // OldMoved rather than Prepared and so leaves the journal in place.
  transaction.step = step;
  transaction.updated_unix = unix_seconds(clock);
  TRY(write_install_transaction(transaction));
  LOG_INFO(kInstallTxLogTarget, "install transaction step id={} step={}", transaction.id, to_string(step));
  return {};
}

LiveInstallTransaction::LiveInstallTransaction(LiveInstallTransaction&& other) noexcept
    : transaction_(other.take()), clock_(other.clock_) {}

LiveInstallTransaction& LiveInstallTransaction::operator=(LiveInstallTransaction&& other) noexcept {
  // Without this test a self-move would take the guard's own journal and settle it as abandoned.
  if (this != &other) {
    // The journal held so far is settled as the destructor would do it; overwriting it would skip
    // the decision whether its file stays.
    if (transaction_) leave_install_transaction_pending(*take());
    transaction_ = other.take();
    clock_ = other.clock_;
  }
  return *this;
}

LiveInstallTransaction::~LiveInstallTransaction() {
  if (transaction_) leave_install_transaction_pending(*take());
}

std::optional<InstallTransaction> LiveInstallTransaction::take() {
  std::optional<InstallTransaction> out = std::move(transaction_);
  // Moving from an optional leaves it engaged with a moved-from value. The reset makes holds()
  // false, so the emptied guard's destructor does nothing.
  transaction_.reset();
  return out;
}

Expected<void, AppError> write_install_record(const InstallTransaction& transaction) {
  // Written again when a run is cut off after it: the record replaces the
  // one of the same folder.
  if (const auto& record = transaction.record) {
    // The whole store is loaded, changed and saved again, so records of other folders are carried
    // along.
    ProvenanceStore store = current_provenance();
    new_managed_record(store, record->path, record->build, record->source);
    TRY(save_provenance(store));
    LOG_INFO(kInstallTxLogTarget, "install transaction record written id={} path={} build={} source={}", transaction.id,
             record->path, record->build, record->source);
  }
  // Comes after the record: when saving the provenance fails, the function has already returned
  // and the settings are unchanged.
  if (transaction.chosen_root) TRY(save_install_root(*transaction.chosen_root));
  return {};
}

std::vector<std::string> finalize_install_transaction(LiveInstallTransaction live) {
  std::vector<std::string> warnings;
  const Clock& clock = live.clock();
  // Taken out before any work, so that no return below lets the guard's destructor judge the
  // journal a second time. A guard that holds nothing yields no warnings.
  std::optional<InstallTransaction> taken = live.take();
  if (!taken) return warnings;
  InstallTransaction& transaction = *taken;
  crash_point("install-tx.finalizing");

  // The records are in place before the journal goes; the install writes
  // them once more afterwards and reports what fails there.
  if (auto recorded = write_install_record(transaction); !recorded)
    LOG_WARN(kInstallTxLogTarget, "live install transaction record warning id={} error={}", transaction.id,
             recorded.error().to_string());
  // Completed is written before the policy is applied, so a run cut off in between leaves a
  // journal that no longer asks for folder work.
  const auto written = set_install_step(transaction, InstallStep::Completed, clock);
  if (!written) {
    const std::string error = written.error().to_string();
    warnings.push_back(
        fmt::format("应用已安装，但安装事务的完成状态暂未写入（{}）；管理器下次启动会按磁盘状态恢复", error));
    LOG_WARN(kInstallTxLogTarget, "live install transaction finalization warning id={} error={}", transaction.id,
             error);
  }
  crash_point("install-tx.completed-written");
  // Tried even when the completed step could not be written, since the new copy is installed
  // either way.
  if (transaction.self_update_policy) {
    if (auto applied = apply_morva_self_update_policy(transaction.self_update_policy->requested_disabled); !applied) {
      const std::string error = applied.error().to_string();
      warnings.push_back(fmt::format("应用已安装，但所选自动更新策略暂未完成（{}）；管理器下次启动会重试", error));
      LOG_WARN(kInstallTxLogTarget, "live install policy finalization warning id={} error={}", transaction.id, error);
      // Returning here skips the deletion: the journal is what still carries the requested policy
      // for a later try.
      return warnings;
    }
    crash_point("install-tx.policy-applied");
  }
  // A journal whose completion was not written still holds the earlier step:
  // the recovery finishes it from the disk state.
  if (written) {
    if (auto deleted = delete_install_transaction(transaction.id); !deleted) {
      const std::string error = deleted.error().to_string();
      warnings.push_back(fmt::format("应用已安装，但安装事务日志暂未清理（{}）；管理器下次启动会自动清理", error));
      LOG_WARN(kInstallTxLogTarget, "live install transaction cleanup warning id={} error={}", transaction.id, error);
    }
    crash_point("install-tx.deleted");
  }
  return warnings;
}

Expected<void, AppError> finish_live_install_transaction(LiveInstallTransaction live) {
  const Clock& clock = live.clock();
  // An empty guard means there is nothing to undo, which counts as success.
  std::optional<InstallTransaction> taken = live.take();
  if (!taken) return {};
  // From here a failure leaves the journal for the recovery, as it stands.
  TRY(set_install_step(*taken, InstallStep::RolledBack, clock));
  // Uses previous_disabled where the successful endings use requested_disabled: the switch goes
  // back to its state before the install.
  if (taken->self_update_policy) TRY(apply_morva_self_update_policy(taken->self_update_policy->previous_disabled));
  return delete_install_transaction(taken->id);
}

Expected<void, AppError> complete_install_transaction(InstallTransaction& transaction, const Clock& clock) {
  // A failure here ends the completion before the step changes, unlike in
  // finalize_install_transaction, which only logs it. The journal keeps its earlier step, so the
  // whole completion can be repeated.
  TRY(write_install_record(transaction));
  TRY(set_install_step(transaction, InstallStep::Completed, clock));
  if (transaction.self_update_policy)
    TRY(apply_morva_self_update_policy(transaction.self_update_policy->requested_disabled));
  return delete_install_transaction(transaction.id);
}

void leave_install_transaction_pending(InstallTransaction transaction) {
  const bool install = platform::exists(transaction.install_path, platform::Links::Follow);
  const bool backup = platform::exists(transaction.backup_path, platform::Links::Follow);
  const bool payload = platform::exists(transaction.new_path, platform::Links::Follow);
  // The install folder is gone but a copy that could fill it exists. This catches a move that
  // happened before its step was recorded: the step still says Prepared, while the old copy
  // already lies in the backup folder.
  const bool half_swapped = !install && (backup || payload);
  // All three conditions are needed for a removal. A journal with a policy stays even if no folder
  // moved, because the file holds the switch's previous and requested states.
  if (transaction.step == InstallStep::Prepared && !half_swapped && !transaction.self_update_policy) {
    // Nothing was changed: the journal has nothing to recover.
    (void)install_journal().remove(transaction.id);
    return;
  }
  LOG_WARN(kInstallTxLogTarget, "install transaction left pending for recovery id={} step={} half_swapped={}",
           transaction.id, to_string(transaction.step), half_swapped);
}

// ---- the portable install's observer ----------------------------------------------

Expected<void, EngineError> portable_install_tx_observer(PortableTxContext& context,
                                                         const PortableInstallEvent& event) {
  const Clock& clock = *context.clock;
  // Records a step for the journal in the slot; with an empty slot it succeeds without writing. A
  // failed write goes back to the engine as the stage's error.
  const auto step = [&](InstallStep next) -> Expected<void, EngineError> {
    if (InstallTransaction* transaction = context.slot.get())
      TRY_MAP(set_install_step(*transaction, next, clock), to_engine);
    return {};
  };
  switch (event.stage) {
    case PortableInstallStage::BeforeMoveOld: {
      // Called by begin_install_transaction before its first write, so these additions are in the
      // file from the start.
      const auto fill = [&](InstallTransaction& transaction) {
        transaction.self_update_policy = context.policy;
        if (context.root_chosen) transaction.chosen_root = transaction.install_path;
        if (context.record_source && event.payload) {
          // The payload is the copy the install folder will hold.
          if (const auto found = morva_win_engine::detect_windows_install(*event.payload))
            transaction.record = InstallRecord{transaction.install_path, morva_win_engine::pack_version(found->version),
                                               *context.record_source};
        }
      };
      // An install without a payload folder stores an empty newPath, which is_protected_path later
      // ignores.
      InstallTransaction transaction =
          TRY_MAP(begin_install_transaction(InstallKind::WindowsPortable, event.install_root,
                                            event.payload.value_or(fs::path()), event.backup, event.had_previous,
                                            std::nullopt, clock, fill),
                  to_engine);
      // Parked in the slot before the hook runs: if the hook fails, the guard owns the journal and
      // decides about its file when it is dropped.
      context.slot = LiveInstallTransaction(std::move(transaction), clock);
      report(context.report_phase, OperationPhase::Committing);
      if (context.hook) TRY_MAP(context.hook(), to_engine);
      return {};
    }
    case PortableInstallStage::AfterMoveOld:
      // With a previous copy, moving it aside is the first change on disk; without one, the first
      // change is the new copy's move, reported at AfterMoveNew. Testing had_previous in opposite
      // ways yields one report per install, made before the step is written and so not lost when
      // that write fails.
      if (event.had_previous) report(context.report_evidence, OperationEvidence::MutationStarted);
      return step(InstallStep::OldMoved);
    // Nothing to record: the journal stays at OldMoved until the new copy is in place.
    case PortableInstallStage::OnMoveNew: return {};
    case PortableInstallStage::AfterMoveNew:
      if (!event.had_previous) report(context.report_evidence, OperationEvidence::MutationStarted);
      return step(InstallStep::NewInstalled);
    case PortableInstallStage::Verified: return step(InstallStep::Verified);
    case PortableInstallStage::RollbackIntent: return step(InstallStep::RollingBack);
    case PortableInstallStage::RollbackEvidence: {
      // Moved out of the slot, so the context's later destruction finds no journal to settle.
      LiveInstallTransaction live = std::move(context.slot);
      // If closing the journal fails, the function returns here and MutationRolledBack is not
      // reported.
      if (live.holds()) TRY_MAP(finish_live_install_transaction(std::move(live)), to_engine);
      report(context.report_evidence, OperationEvidence::MutationRolledBack);
      return {};
    }
  }
  return {};
}

// ---- protected paths --------------------------------------------------------------

std::vector<fs::path> list_install_transactions() {
  std::vector<fs::path> out;
  for (const fs::path& path : install_journal().list()) {
    const auto transaction = read_install_transaction(path);
    // An unreadable journal is passed over without stopping the others. A terminal one needs no
    // protection, as its folders are no longer being worked on.
    if (!transaction || is_terminal(transaction->step)) continue;
    out.emplace_back(transaction->install_path);
    out.emplace_back(transaction->new_path);
    out.emplace_back(transaction->backup_path);
    for (const std::string& staged : {transaction->new_path, transaction->backup_path}) {
      // Climbs from the folder's parent while the names look like staging. For
      // "/d/update-1/portable-2/app" it adds "/d/update-1/portable-2" and "/d/update-1", then
      // stops at "/d".
      for (fs::path folder = fs::path(staged).parent_path(); is_staging_folder_name(folder);
           folder = folder.parent_path()) {
        out.push_back(folder);
        // A root folder is its own parent; this keeps the climb from looping there.
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
      }
    }
  }
  return out;
}

bool is_protected_path(const fs::path& candidate, const std::vector<fs::path>& protected_paths) {
  const auto wanted = components(candidate);
  // An empty candidate has no components and would count as a prefix of every protected path.
  if (wanted.empty()) return false;
  return std::any_of(protected_paths.begin(), protected_paths.end(), [&](const fs::path& protected_path) {
    const auto held = components(protected_path);
    // Both directions matter: with "/a/b" protected, "/a/b/c" lies inside it and "/a" holds it,
    // while "/a/bc" matches neither because components are compared whole. An empty protected path
    // is skipped, as it would be a prefix of every candidate and protect everything.
    return !held.empty() && (is_prefix(held, wanted) || is_prefix(wanted, held));
  });
}

}  // namespace morva
