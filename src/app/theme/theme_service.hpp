#pragma once
// The theme orchestration's service: what applying, trying on, keeping,
// cancelling and switching off themes share between commands. Built once by
// the composition root; it reads and writes the store through the store's
// own service.
#include <atomic>
#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "engines/theme/cdp/timings.hpp"
#include "src/app/theme/native_tx.hpp"
#include "src/app/theme/theme_session.hpp"
#include "src/app/theme/theme_store.hpp"

namespace morva {

// The limits of the theme commands' talk with the managed app's DevTools
// endpoint; tests shrink them, the defaults are the product's.
struct ThemeCommandTimings {
  // The endpoint probe ("/json/version", 1.2 s) and the renderer sessions.
  morva_theme_engine::CdpTimings cdp;
  // Finding a verified renderer for a live write.
  std::chrono::milliseconds renderer_limit{8000};
};

class ThemeService {
 public:
  explicit ThemeService(ThemeStoreService& store) : store_(store) {}
  // The same with the commands' limits and the daemon's cycle given.
  ThemeService(ThemeStoreService& store, ThemeCommandTimings timings, morva_theme_engine::DaemonTimings daemon)
      : store_(store), timings_(timings), session_{theme_daemon_starter(daemon)} {}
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

  // ---- the store's relocation (store_move.cpp) ----

  // Under the session lock: when the daemon shows a folder below `from`,
  // the same folder below `to` is sent to it if it holds a regular
  // "theme.json". Nothing is sent for a theme elsewhere (the developer
  // folder's), a folder without its manifest, or no daemon.
  boost::asio::awaitable<void> repoint_moved_store(std::filesystem::path from, std::filesystem::path to);

 private:
  ThemeStoreService& store_;
  std::atomic<bool> native_tx_open_{false};
  ThemeCommandTimings timings_;
  SharedThemeSession session_{theme_daemon_starter()};
};

}  // namespace morva
