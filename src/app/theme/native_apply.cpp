#include "src/app/theme/native_apply.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/common/process.hpp"
#include "engines/theme/native/commit.hpp"
#include "engines/theme/native/plan.hpp"
#include "engines/win/sys.hpp"
#include "engines/win/windows_process.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/theme/native_backup.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/txn/flow.hpp"
#include "src/app/win/install_location.hpp"

namespace morva {

namespace fs = std::filesystem;
namespace engine = morva_win_engine;

namespace {

// Where the text of a change comes from.
enum class ChangeSource { Theme, Snapshot, Backup };

// The context of the native flows. Each step's comment says what it reads
// and what it leaves.
struct NativeChange : FlowContext {
  ThemeService* service = nullptr;

  // Given.
  std::string operation;
  ChangeSource source = ChangeSource::Theme;
  std::optional<NativeApplyInput> apply;
  std::optional<NativeSettingsSnapshot> snapshot;

  // Left by the steps.
  std::string install_path;
  bool was_running = false;
  fs::path tx_root;
  NativeThemePaths paths;
  // The flow's own transaction, or the caller's; `tx` names the open one.
  std::optional<NativeThemeTx> owned;
  NativeThemeTx* tx = nullptr;
  std::string before;
  std::string staged;
};

AppError from_theme(const ThemeEngineError& error) { return theme_error_text(error); }

// The flow's own transaction, handed on to end it.
NativeThemeTx take_tx(NativeChange& c) {
  NativeThemeTx tx = std::move(*c.owned);
  c.owned.reset();
  c.tx = nullptr;
  return tx;
}

// config.toml as UTF-8 text; the system's error text, or why it is none.
Expected<std::string, std::string> read_config_text(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().text);
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

Expected<void, AppError> close_app(ThemeService& service, const std::string& install_path) {
  const AppLauncher& launcher = service.launcher();
  if (auto closed = engine::close_install_processes(kNativeCloseGraceSecs, fs::path(install_path), *launcher.clock);
      !closed)
    return std::unexpected(AppError::engine(fmt::format("退出 Morva 失败: {}", closed.error().to_string())));
  return {};
}

// ---- the steps ----------------------------------------------------------------

// Leaves `install_path`.
Expected<void, AppError> find_install(NativeChange& c) {
  c.install_path = TRY(morva_install_path(c.service->install_probe()));
  return {};
}

// Reads `install_path`; leaves `was_running`.
Expected<void, AppError> note_running(NativeChange& c) {
  c.was_running = is_morva_running(c.service->install_probe());
  return {};
}

// Reads `install_path`: its processes are closed whether they were found
// running or not.
Expected<void, AppError> close_install(NativeChange& c) { return close_app(*c.service, c.install_path); }

Expected<void, AppError> settle(NativeChange& c) {
  c.service->launcher().clock->sleep_for(kNativeSettleWait);
  return {};
}

// Leaves `paths` and `tx_root`.
Expected<void, AppError> take_paths(NativeChange& c) {
  c.paths = TRY(native_theme_paths());
  c.tx_root = TRY(native_theme_tx_dir());
  return {};
}

// Reads `paths`, `tx_root`, `was_running` and what was given; leaves the
// open transaction in `owned` and `tx`, its journal in phase prepared.
Expected<void, AppError> begin(NativeChange& c) {
  BeginTxArgs args;
  args.tx_root = c.tx_root;
  args.config_path = c.paths.config_path;
  args.operation = c.operation;
  if (c.apply) {
    args.theme_id = c.apply->theme_id;
    args.previous_active_theme = c.apply->previous_active_theme;
  }
  args.was_morva_running = c.was_running;
  auto begun = c.service->begin_theme_transaction(args);
  if (!begun) return std::unexpected(from_theme(begun.error()));
  c.owned.emplace(std::move(*begun));
  c.tx = &*c.owned;
  return {};
}

Expected<void, AppError> set_phase(NativeChange& c, TxPhase phase) {
  if (auto set = set_tx_phase(*c.tx, phase); !set) return std::unexpected(from_theme(set.error()));
  return {};
}

// Reads `tx`; its journal in morva_stopped.
Expected<void, AppError> phase_stopped(NativeChange& c) { return set_phase(c, TxPhase::MorvaStopped); }

// Reads `paths`: the native backup, when none exists yet.
Expected<void, AppError> ensure_backup(NativeChange& c) {
  if (auto made = ensure_native_backup(c.paths); !made) return std::unexpected(from_theme(made.error()));
  return {};
}

// Reads `paths`; leaves `before`.
Expected<void, AppError> read_before(NativeChange& c) {
  auto text = read_config_text(c.paths.config_path);
  if (!text) return std::unexpected(AppError::internal(fmt::format("读取 config.toml 失败: {}", text.error())));
  c.before = std::move(*text);
  return {};
}

// Reads `before`, `paths` and the source; leaves `staged`.
Expected<void, AppError> rewrite(NativeChange& c) {
  Expected<std::string, ThemeEngineError> staged = std::string();
  switch (c.source) {
    case ChangeSource::Theme:
      staged =
          morva_theme_engine::apply_native_plan(c.before, morva_theme_engine::native_plan_from_theme(c.apply->section));
      break;
    case ChangeSource::Snapshot:
      staged =
          morva_theme_engine::apply_native_plan(c.before, morva_theme_engine::native_plan_from_snapshot(*c.snapshot));
      break;
    case ChangeSource::Backup: {
      auto restored = restore_text_from_backup(c.paths, c.before);
      if (!restored) return std::unexpected(from_theme(restored.error()));
      if (!*restored) return std::unexpected(AppError::engine(std::string(kNativeBackupMissing)));
      staged = std::move(**restored);
      break;
    }
  }
  if (!staged) return std::unexpected(from_theme(staged.error()));
  c.staged = std::move(*staged);
  return {};
}

// Reads `staged` and `tx`: the staged copy and its digest.
Expected<void, AppError> stage(NativeChange& c) {
  if (auto staged = stage_config(*c.tx, c.staged); !staged) return std::unexpected(from_theme(staged.error()));
  return {};
}

// Reads `staged` and `paths`: config.toml holds it.
Expected<void, AppError> replace(NativeChange& c) {
  if (auto replaced = replace_config_file(c.paths.config_path, c.staged); !replaced)
    return std::unexpected(from_theme(replaced.error()));
  return {};
}

// Reads `before`, `staged` and `paths`: the file read back holds exactly
// the staged units and nothing else changed.
Expected<void, AppError> verify(NativeChange& c) {
  auto on_disk = read_config_text(c.paths.config_path);
  if (!on_disk) return std::unexpected(AppError::internal(fmt::format("回读 config.toml 失败: {}", on_disk.error())));
  if (auto checked = morva_theme_engine::verify_native_commit(c.before, c.staged, *on_disk); !checked)
    return std::unexpected(from_theme(checked.error()));
  return {};
}

// Reads `tx`; its journal in config_committed.
Expected<void, AppError> phase_committed(NativeChange& c) { return set_phase(c, TxPhase::ConfigCommitted); }

// Reads `install_path` and what was given: the app runs with its
// DevTools port.
Expected<void, AppError> launch_with_port(NativeChange& c) {
  return c.service->launch_morva_with_cdp(c.install_path, kThemeDevToolsPort, c.apply->disable_self_updates);
}

// Reads `tx`; its journal in morva_launched. A failed write is no failure:
// the journal in memory holds the phase, the file the one before.
Expected<void, AppError> phase_launched(NativeChange& c) {
  (void)set_tx_phase(*c.tx, TxPhase::MorvaLaunched);
  return {};
}

// Reads `owned`: the flow's transaction ends committed.
Expected<void, AppError> commit(NativeChange& c) {
  if (auto committed = commit_theme_tx(take_tx(c)); !committed) return std::unexpected(from_theme(committed.error()));
  return {};
}

// ---- the rollbacks ------------------------------------------------------------

// A failure of the flow's own change: its transaction (when it began) is
// rolled back with the failure's display text, and an app that ran before
// is started again plainly (its failure ignored).
void undo_change(NativeChange& c) {
  if (c.owned) rollback_native_theme_tx(take_tx(c), c.paths, c.failure->error.to_string());
  if (c.was_running) (void)c.service->relaunch_morva_plain();
}

// A failed relaunch with the new text in place: the failure twin puts the
// preimage back, so that theming is not blocked until the next start.
void relaunch_failed(NativeChange& c) {
  c.service->rollback_and_relaunch_blocking(take_tx(c), c.failure->error.to_string(), c.was_running);
}

// A commit that failed leaves its transaction for start-up recovery.
void leave_for_recovery(NativeChange&) {}

using Step = FlowStep<NativeChange>;

constexpr Step kApplySteps[] = {
    {"install-path", find_install},
    {"was-running", note_running},
    Step{"close", close_install}.crash_after("native-apply.closed"),
    {"settle", settle},
    {"paths", take_paths},
    {"begin", begin},
    {"morva-stopped", phase_stopped},
    {"backup", ensure_backup},
    {"read-before", read_before},
    {"rewrite", rewrite},
    {"stage", stage},
    {"replace", replace},
    {"verify", verify},
    {"config-committed", phase_committed},
    Step{"launch", launch_with_port}.undone_by(relaunch_failed).crash_after("native-apply.launched"),
    {"morva-launched", phase_launched},
};

// The caller's transaction: rollback and commit are the caller's.
constexpr Step kBackupRestoreSteps[] = {
    {"morva-stopped", phase_stopped},
    {"read-before", read_before},
    {"rewrite", rewrite},
    {"stage", stage},
    {"replace", replace},
    {"verify", verify},
    {"config-committed", phase_committed},
};

constexpr Step kSnapshotRestoreSteps[] = {
    {"paths", take_paths},
    {"begin", begin},
    {"read-before", read_before},
    {"rewrite", rewrite},
    {"stage", stage},
    {"replace", replace},
    {"verify", verify},
    {"config-committed", phase_committed},
    Step{"commit", commit}.undone_by(leave_for_recovery),
};

}  // namespace

ThemeService::ThemeService(ThemeStoreService& store, NativeLaunchPeers peers) : store_(store), peers_(peers) {}

InstallProbe& ThemeService::install_probe() const { return peers_.probe ? *peers_.probe : no_probe_; }
engine::I18nProxy& ThemeService::i18n_proxy() const { return peers_.proxy ? *peers_.proxy : no_proxy_; }
const AppLauncher& ThemeService::launcher() const { return peers_.launcher; }

Expected<NativeThemeTx, AppError> ThemeService::theme_apply_blocking(NativeApplyInput input) {
  NativeChange c;
  c.service = this;
  c.operation = "apply";
  c.source = ChangeSource::Theme;
  c.apply = std::move(input);
  TRY(run_flow<NativeChange>("native-apply", kApplySteps, c, undo_change));
  return take_tx(c);
}

void ThemeService::rollback_and_relaunch_blocking(NativeThemeTx tx, std::string reason, bool was_morva_running) {
  const auto paths = native_theme_paths();
  if (!paths) {
    (void)mark_tx_recovery_required(std::move(tx), fmt::format("{}; 回滚失败: {}", reason, paths.error().to_string()));
    return;
  }
  if (const auto install = morva_install_path(install_probe())) {
    (void)close_app(*this, *install);
    launcher().clock->sleep_for(kNativeSettleWait);
  }
  rollback_native_theme_tx(std::move(tx), *paths, reason);
  crash_point("native-apply.rolled-back");
  if (was_morva_running) (void)relaunch_morva_plain();
}

Expected<void, AppError> ThemeService::backup_restore_step(NativeThemeTx& tx, const NativeThemePaths& paths) {
  NativeChange c;
  c.service = this;
  c.source = ChangeSource::Backup;
  c.paths = paths;
  c.tx = &tx;
  return run_flow<NativeChange>("native-backup-restore", kBackupRestoreSteps, c);
}

Expected<void, AppError> ThemeService::restore_native_snapshot(const NativeSettingsSnapshot& settings,
                                                               std::string_view operation) {
  NativeChange c;
  c.service = this;
  c.operation = std::string(operation);
  c.source = ChangeSource::Snapshot;
  c.snapshot = settings;
  return run_flow<NativeChange>("native-snapshot-restore", kSnapshotRestoreSteps, c, undo_change);
}

Expected<void, AppError> ThemeService::launch_morva_with_cdp(std::string_view expected_path, uint16_t port,
                                                             bool disable_self_updates) {
  if (disable_self_updates) TRY(set_morva_sparkle_env(true));
  const engine::InstalledWindowsMorva found = TRY(locate_managed_install(install_probe()));
  if (!morva_engine::paths_equal(found.path, expected_path))
    return std::unexpected(
        AppError::engine(fmt::format("Morva 安装位置在重启前发生变化：{} -> {}", expected_path, found.path)));
  LOG_INFO(kThemeLogTarget, "launching Windows Morva with CDP port={} path={}", port, expected_path);
  engine::LaunchOptions options;
  options.proxy_pac_url = engine::i18n_proxy_pac_url(i18n_proxy());
  options.remote_debugging_port = port;
  options.disable_updater = disable_self_updates;
  const AppLauncher& with = launcher();
  if (auto launched = engine::launch_morva_app(found, options, *with.activator, *with.clock); !launched)
    return std::unexpected(
        AppError::engine(fmt::format("以调试模式打开 Morva 失败: {}", launched.error().to_string())));
  return {};
}

Expected<void, AppError> ThemeService::relaunch_morva_plain() {
  return launch_morva_windows(settings_launch_context(), install_probe(), i18n_proxy(), launcher());
}

Expected<void, AppError> ThemeService::theme_restart_with_cdp(bool disable_self_updates) {
  const std::string install_path = TRY(morva_install_path(install_probe()));
  TRY(close_app(*this, install_path));
  return launch_morva_with_cdp(install_path, kThemeDevToolsPort, disable_self_updates);
}

Expected<void, AppError> ThemeService::commit_verified_apply(NativeThemeTx tx) {
  (void)set_tx_phase(tx, TxPhase::InjectionVerified);
  crash_point("native-apply.verified");
  if (auto committed = commit_theme_tx(std::move(tx)); !committed)
    return std::unexpected(from_theme(committed.error()));
  clear_tryon_stash();
  return {};
}

Expected<ThemeOffOutcome, AppError> ThemeService::theme_off_full_blocking() {
  const std::string install_path = TRY(morva_install_path(install_probe()));
  const bool was_running = is_morva_running(install_probe());
  TRY(close_app(*this, install_path));
  launcher().clock->sleep_for(kNativeSettleWait);
  const NativeThemePaths paths = TRY(native_theme_paths());
  if (!native_backup_present(paths)) {
    // Nothing native to put back; a failed start keeps the stash for the
    // next attempt.
    if (was_running) TRY(relaunch_morva_plain());
    clear_tryon_stash();
    return ThemeOffOutcome{};
  }
  const fs::path tx_root = TRY(native_theme_tx_dir());
  BeginTxArgs args;
  args.tx_root = tx_root;
  args.config_path = paths.config_path;
  args.operation = "off_full";
  args.was_morva_running = was_running;
  auto begun = begin_theme_transaction(args);
  if (!begun) return std::unexpected(from_theme(begun.error()));
  NativeThemeTx tx = std::move(*begun);
  if (auto restored = backup_restore_step(tx, paths); !restored) {
    rollback_native_theme_tx(std::move(tx), paths, restored.error().to_string());
    if (was_running) (void)relaunch_morva_plain();
    return std::unexpected(std::move(restored.error()));
  }
  // The commit comes before the backup goes: a crash between the two then
  // leaves the user's appearance in config.toml with a backup that equals
  // it, never the theme's appearance back without a backup to undo it.
  if (auto committed = commit_theme_tx(std::move(tx)); !committed)
    return std::unexpected(from_theme(committed.error()));
  crash_point("theme-off.committed");
  // Theming is off on disk from here: what fails later is reported, and the
  // rest still runs.
  ThemeOffOutcome outcome;
  if (auto dropped = drop_native_backup(paths); !dropped) outcome.after_commit = from_theme(dropped.error());
  clear_tryon_stash();
  if (was_running) {
    if (auto launched = relaunch_morva_plain(); !launched && !outcome.after_commit)
      outcome.after_commit = std::move(launched.error());
  }
  return outcome;
}

}  // namespace morva
