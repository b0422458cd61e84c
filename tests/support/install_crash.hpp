#pragma once
// Test support: crash injection into installs with real processes. An
// install runs once in the crash driver (tests/support/install_crash_driver/)
// to list the crash points it passes; then, for each pass, a fresh copy of
// the same install dies there and a fresh process runs the start-up
// recovery (itself killed at each of its own points, when asked, and then
// run again). Afterwards the machine must hold one whole copy of the app
// that the journal proved (the copy before the install, or a new one whose
// journal recorded that it passed its health check), no journal, no
// backup, nothing left running from the install, a self-update switch that
// matches what is installed, and records that match the files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

enum class CrashRoute {
  Portable,           // an update of a portable copy
  Msix,               // an MSIX deployment with a self-update policy
  PortableUnhealthy,  // an update whose new copy fails its health check
  Fresh,              // a first portable install
  FreshChosenRoot,    // a first portable install into a root the request chose
  SideloadFailed,     // a failed sideload that falls back to a portable install
  // An update whose journal is put back into the form written before
  // installs recorded their verdict, as an older manager left it.
  PortableOlderJournal,
  // An update whose backup is taken away after the crash: where nothing
  // safe is left to do, the journal is kept for a person, files untouched.
  PortableBackupLost,
};

std::string to_string(CrashRoute route);

struct CrashRunReport {
  size_t points = 0;  // crash points passed by one install, each pass counted
  size_t runs = 0;
  size_t consistent = 0;
  size_t lost = 0;                    // runs after which no whole copy of the app was left
  size_t unverified_kept = 0;         // runs that ended with a new copy its journal never proved
  size_t records_wrong = 0;           // runs whose win_status does not match the copy in place
  size_t kept_for_person = 0;         // consistent runs that ended with the journal marked for a person
  uint64_t staging_left_bytes = 0;    // bytes left in the staging folder, over all runs
  std::vector<std::string> failures;  // one line per inconsistent run

  void add(const CrashRunReport& other);
};

class InstallCrashRig {
 public:
  explicit InstallCrashRig(CrashRoute route);

  // Every crash point of the install, in the order passed ("name#n").
  std::vector<std::string> trace();
  // Every crash point the recovery passes after a crash at `point`.
  std::vector<std::string> recovery_trace(const std::string& point);
  // One crash at `point` and the recovery after it (killed first at
  // `in_recovery`, when given, and then run once more), judged.
  CrashRunReport crash_and_recover(const std::string& point,
                                   const std::optional<std::string>& in_recovery = std::nullopt);
  // Every point of the trace, `rounds` times over; with shards, only the
  // points whose place in the trace is `shard` modulo `shards`. With
  // `inside_recovery`, the crashes at the flow's own points (the journal
  // writes' points lead to states of their neighbours) are each followed
  // by a crash at every point its recovery passes, shared out the same way.
  CrashRunReport run_all(size_t rounds = 1, size_t shard = 0, size_t shards = 1, bool inside_recovery = false);

 private:
  using Tree = std::map<std::string, std::string>;
  static Tree tree_of(const std::filesystem::path& folder);
  // The install run once, its crash points traced.
  std::vector<std::string> trace_install();
  void reset();
  int run_driver(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env);
  Tree root_tree() const;
  std::optional<std::string> switch_value() const;
  bool deployed() const;
  bool fresh() const;
  // The install killed at `point`, and the route's changes between the
  // crash and the next start; why not, when it did not stop there.
  std::optional<std::string> crash_install(const std::string& point);
  // The start-up recovery from the state on disk, traced.
  std::vector<std::string> trace_recovery();
  // The recovery (killed first at `in_recovery`, when given) from the
  // state a crash left, and the judgement of where it ended.
  CrashRunReport recover_and_judge(const std::string& point, const std::optional<std::string>& in_recovery);
  CrashRunReport failed(const std::string& point, const std::optional<std::string>& in_recovery,
                        const std::string& why) const;
  std::string failure_line(const std::string& point, const std::optional<std::string>& in_recovery,
                           const std::string& why) const;
  // A copy of the state a crash left, to start several recoveries from it;
  // false when it cannot be kept (something the install started still runs).
  bool keep_crash_state();
  bool restore_crash_state();
  bool part_of_crash_state(const std::filesystem::path& entry) const;
  // The steps of the install journals on disk.
  std::vector<std::string> journal_steps() const;
  // Between the crash and the next start: the older form of the journal
  // or the loss of the backup where the route asks for it, and what
  // Windows reports registered.
  void after_install_crash();

  CrashRoute route_;
  IsolatedHome home_;
  PowerShellStandin powershell_{home_.root() / "powershell"};
  std::filesystem::path root_ = home_.root() / "Apps" / "Morva";
  std::filesystem::path settings_root_;
  std::filesystem::path package_ = home_.root() / "package.msix";
  std::filesystem::path scenario_ = home_.root() / "scenario.json";
  std::filesystem::path log_ = home_.root() / "launches.jsonl";
  std::filesystem::path kept_ = home_.root() / "kept-crash-state";
  Tree old_tree_;
  std::optional<Tree> new_tree_;  // none when the new copy never passes
  // Of the last crash of the install: whether its journal had proved the
  // new copy, and the install folder once the route's changes were made.
  bool proved_new_ = false;
  Tree at_crash_;
};

}  // namespace morva::testing
