#pragma once
// The install transaction journal: before a portable install swaps folders
// (the current copy aside, the new payload in), a journal in the data
// folder names the three folders, whether a copy existed, the self-update
// policy to apply at the end and the step reached. It is rewritten at every
// step and deleted when the install is finished; whatever is left at the
// next start is completed or rolled back by the recovery
// (install_recovery.hpp), and the staging sweep leaves alone every folder an
// unfinished journal names.
//
// One file per transaction, "install-transactions/<id>.json", a transaction
// journal (src/app/txn/journal.hpp) that keeps the content before each
// write as its ".bak" copy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/error.hpp"
#include "engines/win/portable/portable.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/txn/flow.hpp"
#include "src/app/txn/journal.hpp"
#include "src/app/win/self_update_policy.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kInstallTxLogTarget = "morva_app_manager_lib::app::install_tx";
inline constexpr std::string_view kInstallTransactionsDirName = "install-transactions";

enum class InstallKind { MacosSwap, WindowsPortable };
// "macos-swap", "windows-portable".
std::string_view to_string(InstallKind kind);
Expected<InstallKind, std::string> read_install_kind(const json::Json& value);

enum class InstallStep { Prepared, OldMoved, NewInstalled, Verified, RollingBack, Completed, RolledBack, NeedsManual };
// "prepared", "old-moved", "new-installed", "verified", "rolling-back",
// "completed", "rolled-back", "needs-manual". "verified": the new copy in
// the install folder passed its health check.
std::string_view to_string(InstallStep step);
Expected<InstallStep, std::string> read_install_step(const json::Json& value);
// "completed" and "rolled-back": only the policy and the deletion may be
// outstanding.
bool is_terminal(InstallStep step);

// What the install records in provenance.json for the new copy, so that
// the recovery's completion writes the same record.
struct InstallRecord {
  std::string path;  // as the detection reports the install folder
  uint64_t build = 0;
  std::string source;

  bool operator==(const InstallRecord&) const = default;
  static constexpr std::string_view record_name = "InstallRecord";
  static constexpr auto fields =
      std::tuple{json::field("path", &InstallRecord::path), json::field("build", &InstallRecord::build),
                 json::field("source", &InstallRecord::source)};
};

// Journals begun by this program record the new copy's verdict ("verified")
// and are written with this schema version; one without the key, or with 1,
// was written before, never reaches "verified", and is recovered by the
// older rules.
inline constexpr uint32_t kVerdictJournalSchemaVersion = 2;

// Members in the order of their JSON keys.
struct InstallTransaction {
  uint32_t schema_version = 1;
  std::string id;  // a random UUID, the file's base name
  InstallKind kind = InstallKind::WindowsPortable;
  InstallStep step = InstallStep::Prepared;
  std::string install_path;
  std::string new_path;
  std::string backup_path;
  bool had_previous = false;
  std::optional<bool> was_running;
  std::optional<SelfUpdatePolicyTransition> self_update_policy;
  uint64_t started_unix = 0;
  uint64_t updated_unix = 0;
  std::vector<std::string> notes;
  // Left out when absent, so a journal of the older form is written back as
  // it was.
  std::optional<InstallRecord> record;
  // The install root the request chose, saved as the settings' one when
  // the install completes.
  std::optional<std::string> chosen_root;

  // The journal records the new copy's verdict.
  bool records_verdict() const { return schema_version >= kVerdictJournalSchemaVersion; }

  bool operator==(const InstallTransaction&) const = default;
  static constexpr std::string_view record_name = "InstallTransaction";
  static constexpr auto fields =
      std::tuple{json::defaulted_field("schemaVersion", &InstallTransaction::schema_version),
                 json::field("id", &InstallTransaction::id),
                 json::field("kind", &InstallTransaction::kind, read_install_kind),
                 json::field("step", &InstallTransaction::step, read_install_step),
                 json::field("installPath", &InstallTransaction::install_path),
                 json::field("newPath", &InstallTransaction::new_path),
                 json::field("backupPath", &InstallTransaction::backup_path),
                 json::field("hadPrevious", &InstallTransaction::had_previous),
                 json::nullable_field("wasRunning", &InstallTransaction::was_running),
                 json::nullable_field("selfUpdatePolicy", &InstallTransaction::self_update_policy),
                 json::field("startedUnix", &InstallTransaction::started_unix),
                 json::field("updatedUnix", &InstallTransaction::updated_unix),
                 json::defaulted_field("notes", &InstallTransaction::notes),
                 json::omitted_field("record", &InstallTransaction::record),
                 json::omitted_field("chosenRoot", &InstallTransaction::chosen_root)};
};

// The file's text (two-space indentation) and its reader: a repeated key,
// a missing required key, a value of the wrong type or an unknown kind or
// step makes the text unreadable.
std::string serialize_install_transaction(const InstallTransaction& transaction);
Expected<InstallTransaction, std::string> parse_install_transaction(std::string_view text);

// Seconds since the Unix epoch on the wall clock; 0 before 1970.
uint64_t unix_seconds(const Clock& clock);

// ---- the journal files ---------------------------------------------------------

// The journal of installs: a private folder, the ".bak" step, and a journal
// read only when its id names its file.
const TxJournal<InstallTransaction>& install_journal();

// "<data folder>/install-transactions"; none without a data folder.
std::optional<std::filesystem::path> install_transactions_dir();
// "<data folder>/install-transactions/<id>.json".
std::optional<std::filesystem::path> install_transaction_path(std::string_view id);

// The errors are Internal: "无法定位 install-transactions 数据目录",
// "创建事务日志目录失败: {}", "序列化事务日志失败: {}", "写入事务日志失败: {}",
// "读取事务日志失败: {}", "解析事务日志失败: {}", "删除事务日志失败（{}）: {}".
// The journal folder is made for this user alone; a link in its place is
// refused.
Expected<void, AppError> write_install_transaction(const InstallTransaction& transaction);
// A journal whose id is not a UUID, or is not the file's base name, is
// unreadable ("解析事务日志失败: id \"{}\" is not a UUID", "... does not match
// the file name \"{}\""): whatever is written or deleted for a journal goes
// to the file its id names, which must be the file that was read.
Expected<InstallTransaction, AppError> read_install_transaction(const std::filesystem::path& path);
// A journal that is already gone counts as deleted; its ".bak" copy stays.
Expected<void, AppError> delete_install_transaction(std::string_view id);

// ---- the life of one journal -----------------------------------------------------

// A new journal at "prepared", written before anything moves. `fill` adds
// what the install knows beyond its folders (the policy, the record, the
// chosen root) before that first write, so that no journal on disk lacks them.
Expected<InstallTransaction, AppError> begin_install_transaction(
    InstallKind kind, const std::filesystem::path& install_path, const std::filesystem::path& new_path,
    const std::filesystem::path& backup_path, bool had_previous, std::optional<bool> was_running,
    const Clock& clock = system_clock(), const std::function<void(InstallTransaction&)>& fill = nullptr);

// The step and the time change in memory also when the write fails.
Expected<void, AppError> set_install_step(InstallTransaction& transaction, InstallStep step,
                                          const Clock& clock = system_clock());

// The journal of an install in progress. Destroyed while it still holds the
// transaction, it decides whether the journal stays for the recovery
// (leave_install_transaction_pending).
class LiveInstallTransaction {
 public:
  LiveInstallTransaction() = default;
  explicit LiveInstallTransaction(InstallTransaction transaction, const Clock& clock = system_clock())
      : transaction_(std::move(transaction)), clock_(&clock) {}
  LiveInstallTransaction(LiveInstallTransaction&& other) noexcept;
  LiveInstallTransaction& operator=(LiveInstallTransaction&& other) noexcept;
  LiveInstallTransaction(const LiveInstallTransaction&) = delete;
  LiveInstallTransaction& operator=(const LiveInstallTransaction&) = delete;
  ~LiveInstallTransaction();

  bool holds() const { return transaction_.has_value(); }
  InstallTransaction* get() { return transaction_ ? &*transaction_ : nullptr; }
  std::optional<InstallTransaction> take();
  const Clock& clock() const { return *clock_; }

 private:
  std::optional<InstallTransaction> transaction_;
  const Clock* clock_ = &system_clock();
};

// The journal's record in provenance.json and its chosen root in the
// settings, when it carries them.
Expected<void, AppError> write_install_record(const InstallTransaction& transaction);

// After a successful install: the journal's record, "completed", the
// requested policy, the deletion. Never fails; what did not work becomes a warning for the user
// and stays on disk for the recovery.
std::vector<std::string> finalize_install_transaction(LiveInstallTransaction live);

// After the engine rolled the install back: "rolled-back", the previous
// policy, the deletion; the first failure is returned and the journal stays.
Expected<void, AppError> finish_live_install_transaction(LiveInstallTransaction live);

// The recovery's completion: the journal's record and chosen root written
// as the install would have written them, then "completed", the requested
// policy, the deletion.
Expected<void, AppError> complete_install_transaction(InstallTransaction& transaction,
                                                      const Clock& clock = system_clock());

// What the drop of an unfinished guard does: an untouched journal ("prepared",
// all folders as before, no policy) is removed silently; any other stays
// with a warning.
void leave_install_transaction_pending(InstallTransaction transaction);

// ---- what an install reports on the way -------------------------------------------

// The caller's last step before anything changes.
using PreDeploymentHook = std::function<Expected<void, AppError>()>;

// What the portable install's stage observer works with. The install owns
// it for one engine run; the observer fills the slot on the first event.
struct PortableTxContext {
  LiveInstallTransaction slot;
  std::optional<SelfUpdatePolicyTransition> policy;
  PhaseReporter report_phase;
  EvidenceReporter report_evidence;
  PreDeploymentHook hook;
  const Clock* clock = &system_clock();
  // The source the install records the new copy with, and whether its
  // install root is the one the request chose; both go into the journal.
  std::optional<std::string> record_source;
  bool root_chosen = false;
};

// The engine's stages drive the journal: begun (and the phase committing
// reported, and the hook run) before anything moves, stepped after each
// rename and after the health check passed, finished as rolled back by the
// engine's rollback. The first change
// on disk is reported once as MutationStarted. Errors reach the engine as
// input/output errors carrying the AppError's display text.
Expected<void, morva_win_engine::EngineError> portable_install_tx_observer(
    PortableTxContext& context, const morva_win_engine::PortableInstallEvent& event);

// ---- what the staging sweep must leave alone ------------------------------------------

// The folders of every unfinished journal, and the staging folders its
// payload and backup lie in. Never fails.
std::vector<std::filesystem::path> list_install_transactions();

// The candidate is a protected path, lies inside one, or holds one;
// compared component by component.
bool is_protected_path(const std::filesystem::path& candidate,
                       const std::vector<std::filesystem::path>& protected_paths);

}  // namespace morva
