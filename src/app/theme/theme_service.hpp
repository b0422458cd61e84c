#pragma once
// The theme orchestration's service: what applying, trying on, keeping,
// cancelling and switching off themes share between commands. Built once by
// the composition root; it reads and writes the store through the store's
// own service.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "engines/theme/cdp/timings.hpp"
#include "src/app/theme/native_apply.hpp"
#include "src/app/theme/native_tx.hpp"
#include "src/app/theme/theme_recovery.hpp"
#include "src/app/theme/theme_session.hpp"
#include "src/app/theme/theme_store.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/win/launch.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The limits of the theme commands' talk with the managed app's DevTools
// endpoint; tests shrink them, the defaults are the product's.
struct ThemeCommandTimings {
  // The endpoint probe ("/json/version", 1.2 s) and the renderer sessions.
  morva_theme_engine::CdpTimings cdp;
  // Finding a verified renderer for a live write.
  std::chrono::milliseconds renderer_limit{8000};
  // After the app was started with its port: how long its endpoint has to
  // answer (counted from the end of the start), and the pause between two
  // probes that found nothing.
  std::chrono::milliseconds endpoint_deadline{45000};
  std::chrono::milliseconds endpoint_pause{500};
  // How long an apply waits for the daemon to confirm the theme in a window,
  // and how often it looks.
  std::chrono::milliseconds confirm_limit{30000};
  ThemeSessionTimings session;
};

// What the blocking part of a full switch-off leaves: an error before its
// transaction committed (nothing of the switch-off holds), or the commit
// with the error of a later step (removing the backup, starting the app
// again), after which theming is off on disk all the same.
struct ThemeOffOutcome {
  std::optional<AppError> after_commit;
};

class ThemeService final : public ThemedLaunch {
 public:
  explicit ThemeService(ThemeStoreService& store, NativeLaunchPeers peers = {});
  // The same with the commands' limits and the daemon's cycle given.
  ThemeService(ThemeStoreService& store, NativeLaunchPeers peers, ThemeCommandTimings timings,
               morva_theme_engine::DaemonTimings daemon)
      : store_(store), peers_(peers), timings_(timings), session_{theme_daemon_starter(daemon), timings.session} {}
  ThemeService(const ThemeService&) = delete;
  ThemeService& operator=(const ThemeService&) = delete;

  ThemeStoreService& store() { return store_; }

  // The link to the theme daemon; it starts one when an operation needs it.
  SharedThemeSession& session() { return session_; }

  const ThemeCommandTimings& command_timings() const { return timings_; }

  // ---- native theme transactions (native_tx.cpp) ----
  // The slot of this process's one native transaction, which the
  // transaction's handle (or the recovery) holds until it ends; refused
  // with kTxLockHeld while another holds it.
  Expected<NativeTxSlot, ThemeEngineError> enter_native_tx();
  // Takes the slot and the lock file, refuses while an unfinished
  // transaction is left (removing finished folders and folders without a
  // journal), copies the config's bytes as the preimage and writes the
  // journal in phase prepared: "tx root: {}", "存在未完结的主题事务（{}，
  // phase={}）——需要先恢复，txId={}", "tx dir: {}", "read preimage: {}" and
  // the writer's and the lock's failures. A failure releases both locks.
  Expected<NativeThemeTx, ThemeEngineError> begin_theme_transaction(const BeginTxArgs& args);

  // ---- the native theme's blocking work (native_apply.cpp) ----
  // Stops the app (closed whether it ran or not, then the settle pause),
  // writes the theme into config.toml inside an "apply" transaction after
  // the native backup was made, and starts the app with the DevTools port.
  // The open transaction comes back in phase morva_launched (its file in
  // config_committed when that last write failed). A failure before begin
  // starts the app plainly again when it ran; one after begin rolls the
  // transaction back first; a failed relaunch runs the failure twin.
  Expected<NativeThemeTx, AppError> theme_apply_blocking(NativeApplyInput input);
  // After a failed attach: closes the app, rolls the transaction back and
  // starts the app plainly when it ran before the apply. Paths that cannot
  // be found mark the transaction for recovery ("{}; 回滚失败: {}").
  void rollback_and_relaunch_blocking(NativeThemeTx tx, std::string reason, bool was_morva_running);
  // Inside the caller's open transaction: phase morva_stopped, the backup's
  // units put back into config.toml ("原生备份缺失" without a backup),
  // checked, phase config_committed. The caller commits or rolls back.
  Expected<void, AppError> backup_restore_step(NativeThemeTx& tx, const NativeThemePaths& paths);
  // Writes the snapshot's five entries into config.toml inside one
  // transaction named `operation`, and commits it; a failure before the
  // commit rolls it back. The app is neither asked about nor touched.
  Expected<void, AppError> restore_native_snapshot(const NativeSettingsSnapshot& settings, std::string_view operation);
  // Starts the install at `expected_path` with the DevTools port, after
  // renewing the self-update block when asked; refused when the install
  // found now lies elsewhere ("Morva 安装位置在重启前发生变化：{} -> {}").
  Expected<void, AppError> launch_morva_with_cdp(std::string_view expected_path, uint16_t port,
                                                 bool disable_self_updates);
  // The plain launch from the settings' launch context.
  Expected<void, AppError> relaunch_morva_plain();
  // Closes the located install's processes (the close grace) and starts it
  // again at once with the DevTools port; config.toml is not touched.
  // "退出 Morva 失败: {}" when the close fails, the launch's own failures.
  Expected<void, AppError> theme_restart_with_cdp(bool disable_self_updates);
  // After a verified attach: phase injection_verified (a failed write
  // ignored), the commit, then the try-on stash dropped. A failed commit is
  // returned and not rolled back.
  Expected<void, AppError> commit_verified_apply(NativeThemeTx tx);
  // The file work of a full switch-off: the app stopped (whether it ran or
  // not) and the settle pause; without a native backup only the stash is
  // dropped; with one, the backup's appearance put back in an "off_full"
  // transaction, committed, then the backup and the stash dropped. The app
  // is started again when it ran. A restore that fails is rolled back.
  Expected<ThemeOffOutcome, AppError> theme_off_full_blocking();

  // ---- the themed launch (theme_apply.cpp) ----
  // The settings' theme applied through the apply road, on the runtime that
  // handed the calling blocking part over, waiting for it; false without a
  // theme, off such a part, or when the road failed (logged). Never fails.
  bool themed_launch(const AppSettings& settings) override;

  // ---- start-up recovery (theme_recovery.cpp) ----
  // Settles the one unfinished transaction in `tx_root` by its phase and
  // what config.toml holds; none when there was none.
  Expected<std::optional<ThemeRecoveryAction>, ThemeEngineError> recover_theme_transaction(
      const std::filesystem::path& tx_root, const std::filesystem::path& config_path);
  // The start's step: the transaction, then a leftover try-on stash put
  // back while no theme is recorded and the app does not run. Logged.
  NativeThemeRecoverySummary recover_native_theme_tx();

  InstallProbe& install_probe() const;
  morva_win_engine::I18nProxy& i18n_proxy() const;
  const AppLauncher& launcher() const;

  // ---- the store's relocation (store_move.cpp) ----

  // Under the session lock: when the daemon shows a folder below `from`,
  // the same folder below `to` is sent to it if it holds a regular
  // "theme.json". Nothing is sent for a theme elsewhere (the developer
  // folder's), a folder without its manifest, or no daemon.
  boost::asio::awaitable<void> repoint_moved_store(std::filesystem::path from, std::filesystem::path to);

 private:
  ThemeStoreService& store_;
  NativeLaunchPeers peers_;
  // Stand in for peers that were not given.
  mutable NoInstallProbe no_probe_;
  mutable morva_win_engine::I18nProxy no_proxy_;
  std::atomic<bool> native_tx_open_{false};
  ThemeCommandTimings timings_;
  SharedThemeSession session_{theme_daemon_starter()};
};

}  // namespace morva
