#pragma once
// The recovery of install journals left by an earlier run: each journal's
// step is compared with which of its three folders exist now, and one action
// finishes the install, undoes it, only clears the journal, or marks it for a
// person. Runs once at start, under the operation lock; every problem is
// counted and logged, none is raised.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/win/install_tx.hpp"

namespace morva {

struct InstallRecoveryAction {
  enum class Kind { ClearLog, ContinueInstall, Rollback, FinishRollback, Complete, KeepManual };
  Kind kind = Kind::ClearLog;
  std::string reason;  // KeepManual only

  bool operator==(const InstallRecoveryAction&) const = default;
};

// "ClearLog", ..., and KeepManual { reason: "..." } for the log.
std::string fmt_install_recovery_action(const InstallRecoveryAction& action);

// Which folders of a journal exist.
struct InstallFolders {
  bool install = false;
  bool backup = false;
  bool payload = false;
};

// The decision for a journal that is not terminal. A journal that records
// the verdict (`records_verdict`) never keeps a copy that did not pass its
// health check: where the older rules complete or continue, it rolls back
// to the copy known to work, or is kept for a person when there is none.
InstallRecoveryAction decide_install_recovery(InstallStep step, bool had_previous, InstallFolders folders,
                                              bool records_verdict = false);

struct InstallRecoverySummary {
  uint64_t scanned = 0;
  uint64_t continued = 0;
  uint64_t rolled_back = 0;
  uint64_t completed = 0;
  uint64_t cleared = 0;
  uint64_t kept_manual = 0;
  uint64_t failed = 0;

  bool operator==(const InstallRecoverySummary&) const = default;
};

// Why the recovery must not act on a journal's folders, or none when they
// are the ones an install writes: `installPath` names one of `roots` (as
// folders are compared) or the root the journal itself records as chosen,
// is absolute, holds no "." or ".." and is no system folder; `backupPath` is
// "<parent of installPath>/Morva.rollback-<id>" and `newPath`
// "<parent>/.morva-app-manager-staging/portable-<id>/payload" with one and
// the same UUID, the id the install drew for its folders (the journal's own
// id is drawn apart from it); and neither these nor the staging folders
// between them are links. The reason is fixed English text for the
// journal's notes.
std::optional<std::string> journal_folders_problem(const InstallTransaction& transaction,
                                                   const std::vector<std::string>& roots,
                                                   const std::optional<std::string>& chosen_root = std::nullopt);

// The install's own staging folder of a journal whose folders passed
// journal_folders_problem: "<parent>/.morva-app-manager-staging/portable-<id>",
// the folder that holds `newPath`.
std::filesystem::path journal_staging_folder(const InstallTransaction& transaction);

// Best effort: whatever is at the path, as a tree and then as a file.
void remove_path(const std::filesystem::path& path);

// Internal "recovery rollback rename failed: {}".
AppError err_recovery_rollback_rename(const std::error_code& error);

// Internal "recovery close running Morva failed: {}".
AppError err_recovery_close_running(const morva_win_engine::EngineError& error);

// With a lock, taken for the kind install for the whole run (busy: nothing
// is touched and the summary is zero); without one, unlocked. Only journals
// whose folders lie at the roots of known_install_roots() or at the root the
// journal itself chose are acted on; any other is kept for a person. What
// runs from the install folder is closed before an action moves it (the
// clock paces that), and every action that settles a journal also removes
// its install's staging folder.
InstallRecoverySummary recover_install_transactions(std::optional<OperationLock> lock, Clock& clock = system_clock());

}  // namespace morva
