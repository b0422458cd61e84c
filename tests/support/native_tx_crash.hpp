#pragma once
// Test support: crash injection into the native theme's flows with real
// processes. A flow runs once in the crash driver
// (tests/support/native_tx_crash_driver/) to list the crash points it
// passes (every write and rename of the transaction, backup and stash
// files, both sides of the config's rename, each rollback step); then, for
// each pass, a fresh copy of the same flow dies there and a fresh process
// runs the start-up recovery (itself killed at each of its own points,
// when asked, and then run again). Afterwards config.toml must be the text
// before the flow, or the flow's result once its journal recorded the
// commit (a leftover stash is put back, so a snapshot restore always ends
// with its result); no transaction folder and no lock may be left, the
// backup and the stash must be absent or whole, and the next transaction
// must begin.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/theme/native/records.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

enum class NativeFlow {
  ApplyCommit,      // the native apply, then the end of a verified attach (its phase, the commit)
  ApplyRollback,    // the native apply, then the failure twin (the app ran before)
  OffFull,          // a full switch-off: the backup restore in an "off_full" transaction,
                    // the commit, then the backup and the stash dropped
  SnapshotRestore,  // a cancel's native restore of the try-on stash, then the stash's removal
};

std::string to_string(NativeFlow flow);

struct NativeCrashReport {
  size_t points = 0;  // crash points passed by one run of the flow, each pass counted
  size_t runs = 0;
  size_t consistent = 0;
  size_t lost = 0;                    // runs after which config.toml was neither text the journal allowed
  std::vector<std::string> failures;  // one line per inconsistent run

  void add(const NativeCrashReport& other);
};

class NativeTxCrashRig {
 public:
  explicit NativeTxCrashRig(NativeFlow flow);
  ~NativeTxCrashRig();

  // Every crash point of the flow, in the order passed ("name#n").
  std::vector<std::string> trace();
  // Every crash point the recovery passes after a crash at `point`.
  std::vector<std::string> recovery_trace(const std::string& point);
  // One crash at `point` and the recovery after it (killed first at
  // `in_recovery`, when given, and then run once more), judged.
  NativeCrashReport crash_and_recover(const std::string& point,
                                      const std::optional<std::string>& in_recovery = std::nullopt);
  // The flow killed with SIGKILL `after` its start (or finished by then),
  // then recovered and judged.
  NativeCrashReport kill_and_recover(std::chrono::microseconds after);
  // How long one run of the flow takes, start to exit.
  std::chrono::microseconds flow_duration();
  // Every point of the trace, `rounds` times over; with shards, only the
  // points whose place in the trace is `shard` modulo `shards`. With
  // `inside_recovery`, each crash that leaves a state of its own (a write
  // not yet renamed leaves the state before it) is followed by a crash at
  // every point its recovery passes.
  NativeCrashReport run_all(size_t rounds = 1, size_t shard = 0, size_t shards = 1, bool inside_recovery = false);

 private:
  void reset();
  void kill_launched();
  int run_driver(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env);
  std::optional<std::string> crash_flow(const std::string& point);
  NativeCrashReport recover_and_judge(const std::string& what, const std::optional<std::string>& in_recovery);
  NativeCrashReport judge(const std::string& what, std::string next_begin);
  NativeCrashReport failed(const std::string& what, const std::string& why) const;
  // What the folder of a transaction says right after a crash: whether the
  // flow's result was committed.
  bool commit_proven() const;

  NativeFlow flow_;
  IsolatedHome home_;
  std::filesystem::path root_ = home_.root() / "Programs" / "Morva";
  std::filesystem::path log_ = home_.root() / "launches.jsonl";
  std::filesystem::path config_;
  std::filesystem::path tx_root_;
  std::filesystem::path backup_;
  std::filesystem::path stash_;
  std::string initial_;               // config.toml before the flow
  std::optional<std::string> final_;  // after a run to the end
  // The backup as the flow's start leaves or makes it (its time aside).
  std::optional<morva_theme_engine::NativeBackup> backup_wanted_;
  bool proved_ = false;  // the last crash's journal had recorded the commit
};

}  // namespace morva::testing
