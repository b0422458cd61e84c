/*
 * Settles the journals that interrupted installs leave behind, one at a time. The main loop reads
 * a journal, checks its paths against the layout an install uses, and clears it straight away when
 * its step is terminal. Otherwise it looks at which of the three folders exist, derives one action
 * from them and the recorded step, and carries it out. Deciding touches no disk; carrying out a
 * rollback or a continuation records a step before and after the rename, so that another
 * interruption leaves a state the same rules can read. The staging folder is removed last, once
 * the journal no longer needs it.
 */
#include "src/app/win/install_recovery.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "base/winpath.hpp"
#include "engines/win/portable/portable.hpp"
#include "engines/win/windows_process.hpp"
#include "platform/fs.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/install_location.hpp"
#include "src/app/win/install_root.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

using Kind = InstallRecoveryAction::Kind;

// The reason ends up in the journal's notes and in the error log, so it has to make sense without
// the code at hand.
InstallRecoveryAction manual(std::string_view reason) { return {Kind::KeepManual, std::string(reason)}; }

constexpr std::string_view kUnknownRoot = "install path is not an install root the manager knows";
constexpr std::string_view kNotBeside = "backup or staged path is not where the install puts it";
constexpr std::string_view kLinked = "a journal folder or the staging folder above it is a link";

// Compares whole path components, so a name such as "a..b" passes while "C:\x\..\y" is caught.
bool has_dot_names(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& name) { return name == "." || name == ".."; });
}

// Puts the self-update setting back to what it was before the install. A journal without a
// recorded policy leaves the setting alone. Used by the actions that end without the new copy.
Expected<void, AppError> apply_previous_policy(const InstallTransaction& transaction) {
  if (transaction.self_update_policy)
    TRY(apply_morva_self_update_policy(transaction.self_update_policy->previous_disabled));
  return {};
}

// The caller passes the function that words the error, so a continuation and a rollback report the
// same system failure under different texts.
Expected<void, AppError> rename_path(const std::string& from, const std::string& to,
                                     AppError (*error)(const std::error_code&)) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(error(ec));
  return {};
}

AppError err_recovery_continue_rename(const std::error_code& error) {
  return AppError::internal(fmt::format("recovery continue rename failed: {}", error.message()));
}

// Whatever runs from the install folder (a health check's launch that
// outlived its manager) is closed before the folder is moved or removed.
Expected<void, AppError> close_running(const InstallTransaction& transaction, Clock& clock) {
  // With nothing at the install path there is no process to close, and a rollback repeated after
  // its removal step gets past this point.
  if (!platform::exists(transaction.install_path, platform::Links::Follow)) return {};
  if (auto closed =
          morva_win_engine::close_install_processes(morva_win_engine::kCloseGraceSecs, transaction.install_path, clock);
      !closed)
    return std::unexpected(err_recovery_close_running(closed.error()));
  return {};
}

// Carries out one decision; the counter it adds to is the caller's.
Expected<void, AppError> carry_out(InstallTransaction& transaction, const InstallRecoveryAction& action, Clock& clock) {
  switch (action.kind) {
    // The policy comes first: if it fails, the journal is still there and the next run tries
    // again.
    case Kind::ClearLog: TRY(apply_previous_policy(transaction)); return delete_install_transaction(transaction.id);
    case Kind::ContinueInstall:
      // A start cut off after the rename finds the new copy in place and the
      // old one aside, and completes.
      TRY(set_install_step(transaction, InstallStep::OldMoved, clock));
      // The old copy is already aside when this action is chosen, so the install path is free for
      // the staged payload.
      TRY(rename_path(transaction.new_path, transaction.install_path, err_recovery_continue_rename));
      crash_point("install-recovery.continued");
      TRY(set_install_step(transaction, InstallStep::NewInstalled, clock));
      // The result is not checked: a backup that cannot be removed does not stop the install from
      // completing.
      remove_path(transaction.backup_path);
      return complete_install_transaction(transaction, clock);
    case Kind::Rollback:
      // Closing comes before the step is written, so a failure here leaves both the journal and
      // the folders as they were.
      TRY(close_running(transaction, clock));
      // RollingBack must be on disk before anything is removed. From then on a surviving backup
      // means the old copy still has to be moved back, and a missing one beside an existing
      // install folder means it already was. A journal resumed at this step needs no second write.
      if (transaction.step != InstallStep::RollingBack)
        TRY(set_install_step(transaction, InstallStep::RollingBack, clock));
      TRY(apply_previous_policy(transaction));
      if (platform::exists(transaction.install_path, platform::Links::Follow)) remove_path(transaction.install_path);
      crash_point("install-recovery.rollback-removed");
      // A first install has no earlier copy, so removing the new one is the whole undo. Otherwise
      // the backup takes the place just emptied; if files were left there, the rename fails and
      // the journal stays at RollingBack with the backup intact.
      if (transaction.had_previous)
        TRY(rename_path(transaction.backup_path, transaction.install_path, err_recovery_rollback_rename));
      // Recorded before the deletion, so that a crash between the two leaves a terminal journal,
      // which the next run merely clears.
      TRY(set_install_step(transaction, InstallStep::RolledBack, clock));
      return delete_install_transaction(transaction.id);
    case Kind::FinishRollback:
      // The folders are already as they should be; only the policy and the journal remain to be
      // settled.
      TRY(apply_previous_policy(transaction));
      TRY(set_install_step(transaction, InstallStep::RolledBack, clock));
      return delete_install_transaction(transaction.id);
    case Kind::Complete:
      // The install path holds the copy to keep, so the backup and any staged payload are surplus.
      // Both go before the journal is completed, while it still names them.
      if (platform::exists(transaction.backup_path, platform::Links::Follow)) remove_path(transaction.backup_path);
      if (platform::exists(transaction.new_path, platform::Links::Follow)) remove_path(transaction.new_path);
      return complete_install_transaction(transaction, clock);
    case Kind::KeepManual:
      // Step, time and note are set in memory and go out in one write. No folder is touched, so
      // the person finds everything as the recovery found it.
      transaction.step = InstallStep::NeedsManual;
      transaction.updated_unix = unix_seconds(clock);
      transaction.notes.push_back(action.reason);
      TRY(write_install_transaction(transaction));
      LOG_ERROR(kInstallTxLogTarget,
                "install transaction needs manual recovery id={} reason={} install={} backup={} new={}", transaction.id,
                action.reason, transaction.install_path, transaction.backup_path, transaction.new_path);
      // Keeping a journal is a success here, so the caller counts it as kept_manual and not as
      // failed.
      return {};
  }
  return {};
}

}  // namespace

std::string fmt_install_recovery_action(const InstallRecoveryAction& action) {
  switch (action.kind) {
    case Kind::ClearLog: return "ClearLog";
    case Kind::ContinueInstall: return "ContinueInstall";
    case Kind::Rollback: return "Rollback";
    case Kind::FinishRollback: return "FinishRollback";
    case Kind::Complete: return "Complete";
    // Only this kind carries a reason. The doubled braces are fmt's escape for single ones in the
    // output.
    case Kind::KeepManual: return fmt::format("KeepManual {{ reason: {} }}", text::debug_quoted(action.reason));
  }
  return "ClearLog";
}

namespace {

// The rules of journals that do not record the verdict.
InstallRecoveryAction decide_without_verdict(InstallStep step, bool had_previous, InstallFolders folders) {
  // Short names for the table below: i is the install folder, b the backup, n the staged payload.
  const bool i = folders.install, b = folders.backup, n = folders.payload;
  switch (step) {
    case InstallStep::RollingBack:
      if (!had_previous) return {i ? Kind::Rollback : Kind::FinishRollback, {}};
      // The backup is consumed by the rename back, so while it exists the rollback is not done,
      // whatever the install path holds.
      if (b) return {Kind::Rollback, {}};
      if (i) return {Kind::FinishRollback, {}};
      return manual("rollback was started but install and backup are both missing");
    case InstallStep::Prepared:
      if (!had_previous) {
        // In a first install a folder at the install path with neither backup nor payload beside
        // it means the payload was already renamed in. If either is still there as well, the
        // origin of the installed folder cannot be told.
        if (i)
          return !b && !n ? InstallRecoveryAction{Kind::Complete, {}}
                          : manual("fresh-install prepared state is ambiguous");
        // Only the payload exists, so nothing was installed. Clearing the journal is enough, and
        // the main loop then drops the staging folder.
        if (n && !b) return {Kind::ClearLog, {}};
        return manual("fresh-install prepared state is ambiguous");
      }
      // Nothing moved yet, unless a cut-off continuation already brought the
      // new copy in: its backup is never left behind.
      if (i) return {b ? Kind::Complete : Kind::ClearLog, {}};
      // The old copy is aside and the install path is empty: go forward if there is a payload to
      // move in, otherwise bring the old copy back.
      if (b) return {n ? Kind::ContinueInstall : Kind::Rollback, {}};
      if (n) return manual("prepared log but install missing, backup missing; staged new retained");
      return manual("prepared log but install/backup/new all missing");
    case InstallStep::OldMoved:
      // The old copy has left by this step, so what stands at the install path is taken to be the
      // new one.
      if (i) return {Kind::Complete, {}};
      // A first install has moved nothing aside: until its payload is in
      // place there is nothing to undo (the staged payload stays).
      if (!had_previous && !b) return {Kind::ClearLog, {}};
      if (b) return {n ? Kind::ContinueInstall : Kind::Rollback, {}};
      if (n) return manual("old moved aside but backup missing; staged new retained");
      return manual("install, backup, and staged new all missing after old-moved");
    case InstallStep::NewInstalled:
      // The payload is not consulted from here on, because the rename that led to this step used
      // it up.
      if (i) return {Kind::Complete, {}};
      if (b) return {Kind::Rollback, {}};
      return manual("new was installed but install path missing and no backup");
    case InstallStep::Verified:
      if (i) return {Kind::Complete, {}};
      // A rollback restores the backup only for a journal with a previous copy, so without one it
      // would bring nothing back.
      if (b && had_previous) return {Kind::Rollback, {}};
      return manual("verified new copy is missing and there is no backup");
    // Once marked, a journal stays with the person even if its folders have since changed.
    case InstallStep::NeedsManual: return manual("previous recovery already marked needs-manual");
    case InstallStep::Completed:
    case InstallStep::RolledBack: break;
  }
  // Terminal journals are cleared before any decision.
  return {Kind::ClearLog, {}};
}

}  // namespace

InstallRecoveryAction decide_install_recovery(InstallStep step, bool had_previous, InstallFolders folders,
                                              bool records_verdict) {
  InstallRecoveryAction action = decide_without_verdict(step, had_previous, folders);
  // At the other steps the plain decision stands: Verified has passed its check, and RollingBack
  // already leads back to the old copy.
  const bool unverified =
      step == InstallStep::Prepared || step == InstallStep::OldMoved || step == InstallStep::NewInstalled;
  if (!records_verdict || !unverified) return action;
  // Before "verified" the new copy, in place or staged, never passed its
  // health check: the copy in the backup is the one known to work.
  if (action.kind != Kind::Complete && action.kind != Kind::ContinueInstall) return action;
  // Example: OldMoved with the install folder present and no backup would be Complete by the plain
  // rules. Rolling back would delete the only copy left, so it is kept for a person.
  if (had_previous && !folders.backup) return manual("new copy was never verified and its backup is missing");
  // Example: NewInstalled with install folder and backup both present turns from Complete into
  // Rollback. For a first install this removes the new copy and restores nothing.
  return {Kind::Rollback, {}};
}

// Works on the path text alone and checks nothing, so the result may be deleted only after
// journal_folders_problem has found no problem.
fs::path journal_staging_folder(const InstallTransaction& transaction) {
  return fs::path(transaction.new_path).parent_path();
}

// Tests run from the root to the names to the links, and the first that fails gives the reason.
// The later ones build on the install path the first has accepted.
std::optional<std::string> journal_folders_problem(const InstallTransaction& transaction,
                                                   const std::vector<std::string>& roots,
                                                   const std::optional<std::string>& chosen_root) {
  const fs::path install(transaction.install_path);
  const std::string key = winpath::folder_key(transaction.install_path);
  // Keys are compared instead of text, so two spellings of one folder match. An empty root matches
  // nothing.
  const auto names_install = [&](const std::string& root) { return !root.empty() && winpath::folder_key(root) == key; };
  const bool known =
      std::any_of(roots.begin(), roots.end(), names_install) || (chosen_root && names_install(*chosen_root));
  // The chosen root comes from the journal itself, so matching it proves little alone; the
  // absolute, dot-name and system-folder tests apply to it as well.
  if (!known || !install.is_absolute() || has_dot_names(install) ||
      is_restricted_install_root(transaction.install_path))
    return std::string(kUnknownRoot);

  // The backup and the staging carry the one id the install drew for both.
  const fs::path backup(transaction.backup_path), payload(transaction.new_path);
  const std::string backup_name = backup.filename().string();
  const std::string_view prefix = morva_win_engine::kBackupPrefix;
  const std::string install_id = backup_name.starts_with(prefix) ? backup_name.substr(prefix.size()) : std::string();
  const fs::path staging =
      install.parent_path() / std::string(morva_win_engine::kStagingDirName) / ("portable-" + install_id);
  // Whole paths are compared, so a backup with the right name in another folder is refused too.
  if (!is_uuid_text(install_id) || backup != install.parent_path() / backup_name || payload != staging / "payload")
    return std::string(kNotBeside);

  // A link at one of these places would send a later rename or removal to a folder elsewhere. The
  // shared staging folder is included because the install's own one lies inside it.
  for (const fs::path& folder : {install, backup, staging.parent_path(), staging, payload})
    if (platform::is_link_or_reparse(folder)) return std::string(kLinked);
  return std::nullopt;
}

void remove_path(const fs::path& path) {
  // Not following links lets a link whose target is gone still count as something to remove.
  if (!platform::exists(path, platform::Links::NoFollow)) return;
  std::error_code ec;
  // Both calls report through the error code, which is dropped. A caller that depends on the path
  // being gone has to find out for itself.
  fs::remove_all(path, ec);
  fs::remove(path, ec);
}

AppError err_recovery_rollback_rename(const std::error_code& error) {
  return AppError::internal(fmt::format("recovery rollback rename failed: {}", error.message()));
}

AppError err_recovery_close_running(const morva_win_engine::EngineError& error) {
  return AppError::internal(fmt::format("recovery close running Morva failed: {}", error.to_string()));
}

InstallRecoverySummary recover_install_transactions(std::optional<OperationLock> lock, Clock& clock) {
  InstallRecoverySummary summary;
  // Declared outside the block so that the operation stays held until the function returns, not
  // just while it is acquired.
  std::optional<OperationGuard> guard;
  if (lock) {
    auto acquired = OperationGuard::acquire(*lock, OperationKind::Install);
    if (!acquired) {
      LOG_WARN(kInstallTxLogTarget, "install transaction recovery deferred (operation busy) error={}",
               acquired.error().to_string());
      return summary;
    }
    guard.emplace(std::move(*acquired));
  }
  // Listed only after the lock is held, so an install that was still running has finished with its
  // journal.
  const std::vector<fs::path> journals = install_journal().list();
  if (journals.empty()) return summary;
  const std::vector<std::string> roots = known_install_roots();

  for (const fs::path& path : journals) {
    // Counted before the read, so unreadable journals are included. Every journal then adds to
    // exactly one other counter, and those sum to scanned.
    ++summary.scanned;
    const auto failed = [&](const AppError& error) {
      ++summary.failed;
      LOG_ERROR(kInstallTxLogTarget, "install transaction recovery failed path={} error={}",
                morva::text::path_text(path), error.to_string());
    };
    auto read = read_install_transaction(path);
    if (!read) {
      failed(read.error());
      continue;
    }
    InstallTransaction& transaction = *read;
    const std::optional<std::string> misplaced = journal_folders_problem(transaction, roots, transaction.chosen_root);

    // The install had already ended and only the cleanup was cut off. A completed one gets the
    // policy it asked for, any other terminal step the earlier one. The journal is deleted only if
    // that worked.
    if (is_terminal(transaction.step)) {
      Expected<void, AppError> cleared{};
      if (transaction.self_update_policy) {
        const bool completed = transaction.step == InstallStep::Completed;
        cleared = apply_morva_self_update_policy(completed ? transaction.self_update_policy->requested_disabled
                                                           : transaction.self_update_policy->previous_disabled);
      }
      if (cleared) cleared = delete_install_transaction(transaction.id);
      if (cleared) {
        ++summary.cleared;
        // Misplaced paths do not keep a finished journal alive, but the folder they point to is
        // left alone.
        if (!misplaced) remove_path(journal_staging_folder(transaction));
      } else {
        failed(cleared.error());
      }
      continue;
    }

    const InstallFolders folders{platform::exists(transaction.install_path, platform::Links::Follow),
                                 platform::exists(transaction.backup_path, platform::Links::Follow),
                                 platform::exists(transaction.new_path, platform::Links::Follow)};
    InstallRecoveryAction action =
        decide_install_recovery(transaction.step, transaction.had_previous, folders, transaction.records_verdict());
    // Folders of other shapes are not the install's: a person looks at them.
    if (misplaced && action.kind != Kind::KeepManual) action = manual(*misplaced);
    // Logged before acting, so that the choice is on record even if carrying it out is cut short.
    LOG_INFO(kInstallTxLogTarget, "install transaction recover id={} step={} action={} install={} backup={} new={}",
             transaction.id, to_string(transaction.step), fmt_install_recovery_action(action), folders.install,
             folders.backup, folders.payload);
    // On failure the staging folder stays, since the next run may still need the payload.
    if (auto done = carry_out(transaction, action, clock); !done) {
      failed(done.error());
      continue;
    }
    // Settled: what the install unpacked is of no more use. Removed after the
    // journal, so that a crash in between leaves nothing the journal needs.
    if (action.kind != Kind::KeepManual) remove_path(journal_staging_folder(transaction));
    switch (action.kind) {
      case Kind::ClearLog: ++summary.cleared; break;
      case Kind::ContinueInstall: ++summary.continued; break;
      case Kind::Rollback:
      case Kind::FinishRollback: ++summary.rolled_back; break;
      case Kind::Complete: ++summary.completed; break;
      case Kind::KeepManual: ++summary.kept_manual; break;
    }
  }
  if (summary.scanned != 0)
    LOG_INFO(kInstallTxLogTarget,
             "install transaction recovery summary scanned={} continued={} rolled_back={} completed={} cleared={} "
             "kept_manual={} failed={}",
             summary.scanned, summary.continued, summary.rolled_back, summary.completed, summary.cleared,
             summary.kept_manual, summary.failed);
  return summary;
}

}  // namespace morva
