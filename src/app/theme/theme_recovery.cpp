/*
 * Settles a native theme change that was cut off, by comparing the hash of the config on disk with
 * those in the transaction's journal. recover_theme_transaction scans, takes the locks, scans
 * again, and then removes the folder, writes the earlier bytes back, or leaves the case to a
 * person. recover_native_theme_tx runs this on the app's own paths and then deals with a stash
 * left by a try-on, reporting failures in its summary instead of returning an error.
 */
#include "src/app/theme/theme_recovery.hpp"

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/log.hpp"
#include "engines/common/sha256.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/win/install_location.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_engine::sha256_hex;

std::string_view to_string(ThemeRecoveryAction action) {
  switch (action) {
    case ThemeRecoveryAction::MarkRolledBack: return "MarkRolledBack";
    case ThemeRecoveryAction::RestorePreimage: return "RestorePreimage";
    case ThemeRecoveryAction::RequireManual: return "RequireManual";
  }
  // Reached only by a value outside the enumerators, which is named as the action that leaves the
  // config alone.
  return "RequireManual";
}

ThemeRecoveryAction decide_theme_recovery(TxPhase phase, DiskMatch match) {
  // A transaction kept for a person stays so; a file that is neither copy
  // was changed by someone else since.
  if (phase == TxPhase::RecoveryRequired || match == DiskMatch::Neither) return ThemeRecoveryAction::RequireManual;
  // The earlier config is already in place, so whatever phase gets this far, only the folder
  // remains to be removed.
  if (match == DiskMatch::Preimage) return ThemeRecoveryAction::MarkRolledBack;
  // The staged copy on disk: a finished transaction keeps it, any other
  // is undone.
  return morva_theme_engine::is_finished(phase) ? ThemeRecoveryAction::MarkRolledBack
                                                : ThemeRecoveryAction::RestorePreimage;
}

namespace {

ThemeEngineError native(std::string text) { return ThemeEngineError::native(std::move(text)); }

// A folder that cannot be removed is no error here; what is left of it waits for a later run.
void remove_folder(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

Expected<ThemeRecoveryAction, ThemeEngineError> require_manual(const UnfinishedTx& entry, std::string_view reason) {
  // When the mark cannot be written, that error is returned in place of the action.
  TRY(mark_entry_recovery_required(entry, std::string(reason)));
  return ThemeRecoveryAction::RequireManual;
}

}  // namespace

Expected<std::optional<ThemeRecoveryAction>, ThemeEngineError> ThemeService::recover_theme_transaction(
    const fs::path& tx_root, const fs::path& config_path) {
  // This first look takes no locks, so a root without unfinished work cannot be held up or refused
  // by them.
  if (!TRY(scan_unfinished_transactions(tx_root))) return std::optional<ThemeRecoveryAction>();
  // This process's own transactions wait too, not only other processes'.
  const NativeTxSlot slot = TRY(enter_native_tx());
  // Both guards live until the function returns, so the hash, the decision and the write all
  // happen under them.
  const TxLockGuard lock = TRY(acquire_tx_lock_and_check_running(tx_root / "lock"));
  // Read again under the locks: what was found may have ended since.
  const auto found = TRY(scan_unfinished_transactions(tx_root));
  if (!found) return std::optional<ThemeRecoveryAction>();
  const UnfinishedTx& entry = *found;

  const auto config = platform::read_whole_file(config_path);
  // Without the config's bytes there is nothing to judge by, so the folder and its preimage stay.
  if (!config) return std::unexpected(native(fmt::format("read config: {}", config.error().text)));
  const std::string on_disk = sha256_hex(*config);
  // The preimage is compared first: if both copies have the same bytes, the match is Preimage and
  // nothing is rewritten. With no staged hash in the journal, any other content is Neither.
  const DiskMatch match = on_disk == entry.journal.preimage_sha256                                 ? DiskMatch::Preimage
                          : entry.journal.staged_sha256 && on_disk == *entry.journal.staged_sha256 ? DiskMatch::Staged
                                                                                                   : DiskMatch::Neither;
  const ThemeRecoveryAction action = decide_theme_recovery(entry.journal.phase, match);
  switch (action) {
    // No mark is written: the folder is deleted and the config stays as it is, which for a
    // finished transaction with its staged copy on disk keeps the new theme.
    case ThemeRecoveryAction::MarkRolledBack: remove_folder(entry.dir); return std::optional(action);
    case ThemeRecoveryAction::RequireManual: return std::optional(TRY(require_manual(entry, kDiskMatchesNeither)));
    case ThemeRecoveryAction::RestorePreimage: break;
  }
  const auto preimage = platform::read_whole_file(entry.preimage_path);
  if (!preimage) return std::unexpected(native(fmt::format("read preimage: {}", preimage.error().text)));
  // The copy must still have the journal's hash before it may overwrite the config; a damaged one
  // leaves the config alone and the case to a person.
  if (sha256_hex(*preimage) != entry.journal.preimage_sha256)
    return std::optional(TRY(require_manual(entry, kPreimageDigestFailed)));
  // The bytes exactly as they were copied, whatever their encoding: the
  // digest proved them.
  TRY(replace_config_file(config_path, *preimage));
  // The folder goes after the restore. If the process ends in between, the next run finds the
  // preimage on disk and only removes the folder; the other order could lose the copy before it
  // was written back.
  crash_point("native-recovery.restored");
  remove_folder(entry.dir);
  return std::optional(action);
}

NativeThemeRecoverySummary ThemeService::recover_native_theme_tx() {
  NativeThemeRecoverySummary summary;
  const auto root = native_theme_tx_dir();
  const auto paths = native_theme_paths();
  if (!root || !paths) return summary;

  // A failure is recorded and does not keep the stash below from being handled; an empty result,
  // nothing unfinished, leaves both fields unset.
  if (auto recovered = recover_theme_transaction(*root, paths->config_path); !recovered) {
    summary.failure = recovered.error().to_string();
    LOG_WARN(kThemeLogTarget, "native theme transaction recovery failed: {}", *summary.failure);
  } else if (*recovered) {
    summary.action = std::string(to_string(**recovered));
    LOG_WARN(kThemeLogTarget, "native theme transaction recovery: {}", *summary.action);
  }

  const auto stash = read_tryon_stash();
  if (!stash) return summary;
  // The stash is written back only with no theme saved and the app not running; otherwise it stays
  // for a later run.
  if (load_settings().settings.morva_theme || is_morva_running(install_probe())) {
    summary.stash = NativeThemeRecoverySummary::Stash::Kept;
    return summary;
  }
  if (auto restored = restore_native_snapshot(stash->settings, "snapshot_restore"); !restored) {
    summary.stash = NativeThemeRecoverySummary::Stash::Failed;
    LOG_WARN(kThemeLogTarget, "try-on stash restore failed: {}", restored.error().to_string());
    return summary;
  }
  // Cleared after the restore, so a process that ends in between leaves the stash, and a later run
  // can write the same settings again.
  crash_point("native-recovery.stash-restored");
  clear_tryon_stash();
  summary.stash = NativeThemeRecoverySummary::Stash::Restored;
  LOG_INFO(kThemeLogTarget, "restored pre-try-on native settings from stash");
  return summary;
}

}  // namespace morva
