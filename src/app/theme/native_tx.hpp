#pragma once
// The native theme transaction: every change the theme code makes to the
// managed app's config.toml runs inside one. A transaction is a folder
// "morva-theme-native-tx/tx-<id>" in the data folder holding the file's
// bytes before the change (config.preimage.toml), the text about to be
// written (config.staged.toml) and its journal (journal.json), a transaction
// journal (src/app/txn/journal.hpp) in the folder layout, written without
// the ".bak" step. A transaction ends committed or rolled back and its
// folder goes; one left in any other phase blocks every new transaction
// until the recovery settles it or a person removes it.
//
// Two locks keep transactions apart: the lock file "lock" beside the
// folders holds the id of the process inside, and keeps other processes
// out; the service's own slot keeps a second transaction (or the recovery)
// of this process out. Both are held by the transaction's handle until it
// ends. Only the scan of begin, under both, removes a folder without a
// journal, which may be one that a begin is still filling.
//
// Everything here is synchronous file work, for the blocking pool. Failures
// are the theme engine's Native errors, shown "native theme: ...".
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/theme/error.hpp"
#include "engines/theme/native/records.hpp"
#include "src/app/txn/journal.hpp"
#include "src/core/errors.hpp"

namespace morva {

using morva_theme_engine::Journal;
using morva_theme_engine::ThemeEngineError;
using morva_theme_engine::TxPhase;

inline constexpr std::string_view kNativeTxDirName = "morva-theme-native-tx";
inline constexpr std::string_view kNativeBackupFileName = "morva-theme-native-backup.json";
inline constexpr std::string_view kTxLockHeld = "另一个主题原生事务正在进行（跨进程锁被持有），请稍后再试";

// The managed config and the native backup.
struct NativeThemePaths {
  std::filesystem::path config_path;  // config.toml in the managed app's home
  std::filesystem::path backup_path;  // morva-theme-native-backup.json in the data folder
};

// "<data folder>/morva-theme-native-tx"; Internal "无法定位数据目录" without one.
Expected<std::filesystem::path, AppError> native_theme_tx_dir();
// Internal "无法定位 ~/.morva" without the managed app's home, "无法定位数据目录"
// without a data folder.
Expected<NativeThemePaths, AppError> native_theme_paths();

// The journal files of the transactions in `root`.
TxJournal<Journal> native_tx_journal(const std::filesystem::path& root);
// journal.json: two-space pretty JSON, no line feed at the end.
std::string serialize_theme_journal(const Journal& journal);
// A repeated key, a missing required key or a value of the wrong type is refused.
Expected<Journal, std::string> parse_theme_journal(std::string_view text);

// Replaces one transaction file: "transaction path has no parent", "tx dir: {}",
// "tx temp: {}", "tx write: {}", "tx fsync: {}", "tx commit: {}".
Expected<void, ThemeEngineError> write_tx_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Replaces the managed config with `bytes` in one rename through a
// temporary sibling (a file's mode is kept): "config path has no parent
// directory", "create temp config: {}", "write temp config: {}", "fsync temp
// config: {}", "replace config: {}". A failure leaves the file as it was.
Expected<void, ThemeEngineError> replace_config_file(const std::filesystem::path& config_path, std::string_view bytes);

// ---- the locks ------------------------------------------------------------------

// The lock file, deleted when the armed guard goes.
class TxLockGuard {
 public:
  explicit TxLockGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TxLockGuard(TxLockGuard&& other) noexcept : path_(std::move(other.path_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  TxLockGuard& operator=(TxLockGuard&&) = delete;
  TxLockGuard(const TxLockGuard&) = delete;
  ~TxLockGuard();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

// Creates the lock file with this process's id, replacing one whose holder
// is gone: a process that no longer runs (or this process, whose own slot
// the caller holds), or for a lock that names no process, one last written
// an hour or more ago. "lock dir: {}", "acquire lock: {}", or kTxLockHeld.
Expected<TxLockGuard, ThemeEngineError> acquire_tx_lock_and_check_running(const std::filesystem::path& lock_path);

// The service's one native transaction of this process, released when it goes.
class NativeTxSlot {
 public:
  // The slot, or none while another holder has it.
  static std::optional<NativeTxSlot> take(std::atomic<bool>& open);
  NativeTxSlot(NativeTxSlot&& other) noexcept : open_(other.open_) { other.open_ = nullptr; }
  NativeTxSlot& operator=(NativeTxSlot&&) = delete;
  NativeTxSlot(const NativeTxSlot&) = delete;
  ~NativeTxSlot();

 private:
  explicit NativeTxSlot(std::atomic<bool>& open) : open_(&open) {}
  std::atomic<bool>* open_;
};

// ---- a transaction ----------------------------------------------------------------

struct BeginTxArgs {
  std::filesystem::path tx_root;
  std::filesystem::path config_path;
  std::string operation;
  std::optional<std::string> theme_id;
  std::optional<std::string> previous_active_theme;
  bool was_morva_running = false;
};

// An open transaction. Dropped for any reason, it releases the lock file
// and then the slot; its folder and journal stay as the last step left them.
class NativeThemeTx {
 public:
  NativeThemeTx(NativeTxSlot slot, TxLockGuard lock, std::filesystem::path dir, Journal journal);
  NativeThemeTx(NativeThemeTx&&) noexcept = default;
  NativeThemeTx& operator=(NativeThemeTx&&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path journal_path() const { return dir_ / "journal.json"; }
  std::filesystem::path preimage_path() const { return dir_ / "config.preimage.toml"; }
  std::filesystem::path staged_path() const { return dir_ / "config.staged.toml"; }
  // The reference copy: every change is made here first, then the file is
  // rewritten from it.
  const Journal& journal() const { return journal_; }
  Journal& journal() { return journal_; }

 private:
  // Released last.
  NativeTxSlot slot_;
  TxLockGuard lock_;
  std::filesystem::path dir_;
  Journal journal_;
};

// Writes the staged copy and records its digest in the journal.
Expected<void, ThemeEngineError> stage_config(NativeThemeTx& tx, std::string_view text);
Expected<void, ThemeEngineError> set_tx_phase(NativeThemeTx& tx, TxPhase phase);
Expected<void, ThemeEngineError> set_tx_last_error(NativeThemeTx& tx, std::string text);
// Rewrites journal.json from the journal in memory.
Expected<void, ThemeEngineError> update_journal_phase(NativeThemeTx& tx);
// The preimage's bytes as they were copied: "read preimage: {}".
Expected<std::string, ThemeEngineError> read_preimage(const NativeThemeTx& tx);

// Phase committed, journal rewritten, folder removed ("tx cleanup: {}").
Expected<void, ThemeEngineError> commit_theme_tx(NativeThemeTx tx);
// The same with phase rolled back.
Expected<void, ThemeEngineError> finish_tx_rolled_back(NativeThemeTx tx);
// `lastError`, then phase recovery required; the folder stays.
Expected<void, ThemeEngineError> mark_tx_recovery_required(NativeThemeTx tx, std::string text);

// Puts the preimage back after a failed change and ends the transaction:
// rolled back, or recovery required with the reason and what went wrong
// in `lastError`. The config is compared first: still the preimage, nothing
// is written; the staged copy, the preimage's bytes are written back;
// anything else (an edit since) is kept for a person. `reason` is the
// caller's failure text.
void rollback_native_theme_tx(NativeThemeTx tx, const NativeThemePaths& paths, std::string_view reason);

// ---- the scan ---------------------------------------------------------------------

struct UnfinishedTx {
  std::filesystem::path dir;
  Journal journal;
  std::filesystem::path preimage_path;
  std::optional<std::filesystem::path> staged_path;  // when it is a regular file
};

// What the scan does with a folder that holds no journal.
enum class JournalLess { Keep, Remove };

// The one unfinished transaction in `root`, or none. Finished folders are
// removed; folders without a journal only with JournalLess::Remove (begin,
// under both locks). A journal that cannot be read or parsed ends the scan
// ("journal parse {}: {}"), and so does more than one unfinished
// transaction ("发现 {} 个未完结主题事务，需要人工处理").
Expected<std::optional<UnfinishedTx>, ThemeEngineError> scan_unfinished_transactions(
    const std::filesystem::path& root, JournalLess journal_less = JournalLess::Keep);

// Phase recovery required and `lastError` for a transaction the scan found.
Expected<void, ThemeEngineError> mark_entry_recovery_required(const UnfinishedTx& entry, std::string text);

// Now, as the journal and the backup record it: "unix:<seconds>".
std::string unix_time_stamp();

}  // namespace morva
