#pragma once
// MSIX policy transactions: an install that changes the managed app's
// self-update switch together with an MSIX deployment journals the change
// before the switch is touched. The install commits the requested value when
// the requested package got registered and rolls back to the previous value
// otherwise; a journal left behind is finished at the next start by asking
// Windows which package is registered.
//
// One file per transaction, "msix-policy-transactions/<id>.json", a
// transaction journal (src/app/txn/journal.hpp) written once. While any
// journal waits, no new transaction starts.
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
#include "engines/win/msix/installed.hpp"
#include "src/app/txn/journal.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/self_update_policy.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kMsixPolicyTxLogTarget = "morva_app_manager_lib::app::msix_policy_tx";
inline constexpr std::string_view kMsixPolicyTransactionsDirName = "msix-policy-transactions";
inline constexpr uint32_t kMsixPolicyJournalVersion = 1;

// Members in the order of their JSON keys; all five are required.
struct MsixPolicyJournal {
  uint32_t schema_version = kMsixPolicyJournalVersion;
  std::string id;
  std::string target_package_full_name;
  SelfUpdatePolicyTransition transition;
  uint64_t started_unix = 0;

  bool operator==(const MsixPolicyJournal&) const = default;
  static constexpr std::string_view record_name = "MsixPolicyJournal";
  static constexpr auto fields = std::tuple{
      json::field("schemaVersion", &MsixPolicyJournal::schema_version), json::field("id", &MsixPolicyJournal::id),
      json::field("targetPackageFullName", &MsixPolicyJournal::target_package_full_name),
      json::field("transition", &MsixPolicyJournal::transition),
      json::field("startedUnix", &MsixPolicyJournal::started_unix)};
};

std::string serialize_msix_policy_journal(const MsixPolicyJournal& journal);
// The checked reader and the record; the version is not judged here.
Expected<MsixPolicyJournal, std::string> parse_msix_policy_journal(std::string_view text);

// The journal of MSIX policy changes: a folder made as any other, the
// ".bak" step.
const TxJournal<MsixPolicyJournal>& msix_policy_journal();

// "<data folder>/msix-policy-transactions"; none without a data folder.
std::optional<std::filesystem::path> msix_policy_transactions_dir();

// Writes the journal; the switch is not touched. Internal errors:
// "MSIX 策略事务的目标包身份无效", "仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试（{}）"
// naming the waiting journal, "无法定位 MSIX 策略事务目录", "创建 MSIX 策略事务目录失败: {}",
// "序列化 MSIX 策略事务失败: {}", "写入 MSIX 策略事务失败: {}". No journal stays after one.
Expected<MsixPolicyJournal, AppError> begin_msix_policy_tx(std::string_view target, bool previous_disabled,
                                                           bool requested_disabled,
                                                           const Clock& clock = system_clock());

// Applies the committed or the previous value, then deletes the journal;
// a failure of either is one warning and leaves the journal for the
// recovery.
std::vector<std::string> finish_msix_policy_tx(const MsixPolicyJournal& transaction, bool committed);

Expected<void, AppError> delete_msix_policy_journal(std::string_view id);

// The slot an install keeps its live transaction in. Destroyed while it
// still holds one, it leaves the journal for the recovery.
class MsixPolicySlot {
 public:
  MsixPolicySlot() = default;
  MsixPolicySlot(const MsixPolicySlot&) = delete;
  MsixPolicySlot& operator=(const MsixPolicySlot&) = delete;
  ~MsixPolicySlot();

  bool holds() const { return live_.has_value(); }
  const std::optional<MsixPolicyJournal>& live() const { return live_; }
  // A transaction already there is left pending first.
  void put(MsixPolicyJournal transaction);
  std::optional<MsixPolicyJournal> take();

 private:
  std::optional<MsixPolicyJournal> live_;
};

// Both empty the slot; an empty slot gives no warning and changes nothing.
std::vector<std::string> commit_msix_policy_tx(MsixPolicySlot& slot);
std::vector<std::string> rollback_msix_policy_tx(MsixPolicySlot& slot);
// Leaves the slot's journal on disk for the recovery, with a warning log.
void drop_live_msix_policy_tx(MsixPolicySlot& slot);

// What persist_policy_before_msix needs; the install owns all of it.
struct MsixPolicyHookContext {
  // The install found for the install root before the deployment.
  std::optional<morva_win_engine::InstalledWindowsMorva> existing;
  // The caller's current install.
  std::optional<morva_win_engine::InstalledWindowsMorva> previous;
  std::optional<SelfUpdatePolicyTransition> policy;
  MsixPolicySlot* slot = nullptr;
  std::string target;
  PreDeploymentHook extra_step;
  PhaseReporter report_phase;
  EvidenceReporter report_evidence;
  // Closes what runs from an install folder (30 s grace).
  std::function<Expected<void, morva_win_engine::EngineError>(const std::string& folder)> close_install;
  const Clock* clock = &system_clock();
};

// The deployment's last step before Add-AppxPackage: closes what runs from
// the installs, begins the policy transaction, runs the caller's step
// (rolling the transaction back when it fails), and reports the phase
// committing and the outcome as ambiguous.
Expected<void, morva_win_engine::EngineError> persist_policy_before_msix(MsixPolicyHookContext& context);

struct MsixPolicyRecoverySummary {
  uint64_t scanned = 0;
  uint64_t committed = 0;
  uint64_t rolled_back = 0;
  uint64_t failed = 0;

  bool operator==(const MsixPolicyRecoverySummary&) const = default;
};

// The registered package's full name, or none.
using RegisteredPackageQuery = std::function<Expected<std::optional<std::string>, morva_win_engine::EngineError>()>;

// Finishes every waiting journal by the registered package. A journal that
// cannot be read, parsed or has another version is moved aside (its name
// with ".corrupt" appended) and counted as failed, the switch untouched; a
// journal whose finishing fails stays for the next start.
MsixPolicyRecoverySummary recover_msix_policy_journals(const RegisteredPackageQuery& registered_package);

}  // namespace morva
