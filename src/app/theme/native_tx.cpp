/*
 * Runs a change to the managed config as a journaled transaction on disk, so that a change cut
 * short can be found and undone later. begin_theme_transaction takes the in-process slot, then the
 * lock file, refuses when the scan finds an unfinished folder, and copies the config's bytes
 * before it writes the first journal. While the handle is open, each step changes the journal in
 * memory and rewrites the whole file from it. The functions that end a transaction take the handle
 * by value, so their return releases the lock file and then the slot. Rollback compares digests of
 * the config with those in the journal to decide whether it may write.
 */
#include "src/app/theme/native_tx.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/common/sha256.hpp"
#include "platform/fs.hpp"
#include "platform/processes.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/theme/theme_service.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_engine::sha256_hex;

namespace {

// Its files are written and read through write_tx_file_atomic and the
// scan, which word their own failures: the generic texts go unused.
constexpr TxJournalKind kNativeTxKind{.folder = kNativeTxDirName,
                                      .texts = {.no_folder = "无法定位数据目录",
                                                .create_folder = "tx dir: {}",
                                                .write = "tx write: {}",
                                                .read = {},
                                                .parse = {},
                                                .remove = {}},
                                      .backup = platform::BackupStep::Skip,
                                      .made = TxFolder::Private,
                                      .entry_prefix = "tx-",
                                      .entry_file = "journal.json"};

// An unparsable lock older than this is left over.
constexpr std::chrono::seconds kStaleLockAge{3601};

ThemeEngineError native(std::string text) { return ThemeEngineError::native(std::move(text)); }

std::string path_text(const fs::path& path) { return text::path_text(path); }

// "tx-<pid>-<nanoseconds of this second>-<n>": unique to this begin.
std::string new_tx_id() {
  // Keeps two begins of one process apart even when the clock gives both the same nanoseconds,
  // which start over every second. Process 4120 half a second into a second gets
  // "4120-500000000-0" first; the "tx-" is not part of the id returned here.
  static std::atomic<uint64_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The remainder of a negative count is negative, so a clock set before 1970 would put a stray
  // minus sign into the id; it counts as 0 instead.
  const auto nanos = since_epoch.count() < 0
                         ? 0
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  return fmt::format("{}-{}-{}", platform::current_pid(), nanos, counter.fetch_add(1));
}

// Best effort: a folder that cannot be removed now is met again by a later scan.
void remove_folder(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// Whether the process with this id still runs, asked of the platform's
// process handle (which holds the process itself, so a recycled id is not
// mistaken for it). A handle that cannot be opened names no process; one
// that cannot be asked counts as running.
bool holder_running(uint32_t pid) {
  const auto handle = platform::ProcessHandle::open(pid);
  if (!handle) return false;
  // A zero wait only polls: TimedOut means that the process has not exited yet.
  const auto state = handle->wait(std::chrono::milliseconds(0));
  return !state || *state == platform::ProcessHandle::Wait::TimedOut;
}

// Whether the lock file was left by a holder that is gone.
bool lock_is_stale(const fs::path& lock_path) {
  auto content = platform::read_file_up_to(lock_path, 4096);
  // A lock that cannot be read, or is not UTF-8, is kept whatever its age, and the caller is told
  // that it is held.
  if (!content || !text::is_valid_utf8(*content)) return false;
  const auto pid = text::parse_decimal_u64(text::trim(*content));
  // A number too large for a process id, such as 4294967296, names no process and is judged by age
  // below, like text that is no number.
  if (pid && *pid <= UINT32_MAX) {
    // This process holds its own slot: a lock naming it was left behind.
    if (*pid == platform::current_pid()) return true;
    return !holder_running(static_cast<uint32_t>(*pid));
  }
  // The age is that of the lock entry itself, not of a file it might link to.
  const auto modified = platform::modified_time(lock_path, platform::Links::NoFollow);
  if (!modified) return false;
  // A lock 3600 seconds old is still honoured, one of 3601 is not. A modification time in the
  // future gives a negative age and keeps the lock too.
  return std::chrono::system_clock::now() - *modified >= kStaleLockAge;
}

Expected<void, ThemeEngineError> write_journal_file(const fs::path& path, const Journal& journal) {
  return write_tx_file_atomic(path, serialize_theme_journal(journal));
}

// Ends a transaction with a finished phase.
Expected<void, ThemeEngineError> finish(NativeThemeTx tx, TxPhase phase) {
  // The finished phase has to reach the disk before the folder is removed: if the process dies in
  // between, the next scan sees a finished transaction and clears it away instead of blocking on
  // it. When the journal cannot be written, the folder stays whole.
  tx.journal().phase = phase;
  TRY(update_journal_phase(tx));
  std::error_code ec;
  fs::remove_all(tx.dir(), ec);
  // By now the outcome is recorded, so this failure concerns the leftover folder only.
  if (ec) return std::unexpected(native(fmt::format("tx cleanup: {}", ec.message())));
  return {};
}

}  // namespace

Expected<std::optional<UnfinishedTx>, ThemeEngineError> scan_unfinished_transactions(const fs::path& root,
                                                                                     JournalLess journal_less) {
  // Entries are collected first and judged after the loop, so finished folders are cleared on the
  // way. An unreadable journal ends the scan at once, with later folders not looked at.
  std::vector<UnfinishedTx> unfinished;
  for (const fs::path& journal_path : native_tx_journal(root).list()) {
    const fs::path dir = journal_path.parent_path();
    // The link itself is looked at, so a journal.json that is a dangling link counts as a journal:
    // its folder is not removed as journal-less.
    if (!platform::exists(journal_path, platform::Links::NoFollow)) {
      // Begin hands out its handle only after the first journal is written, so a folder that never
      // got one belongs to a transaction that had not yet touched the config.
      if (journal_less == JournalLess::Remove) remove_folder(dir);
      continue;
    }
    // A journal that is there but unreadable is kept for a person, with
    // the preimage it protects.
    auto bytes = native_tx_journal(root).read_file(journal_path);
    if (!bytes)
      return std::unexpected(native(fmt::format("journal parse {}: {}", path_text(journal_path), bytes.error().text)));
    auto journal = parse_theme_journal(*bytes);
    if (!journal)
      return std::unexpected(native(fmt::format("journal parse {}: {}", path_text(journal_path), journal.error())));
    if (morva_theme_engine::is_finished(journal->phase)) {
      remove_folder(dir);
      continue;
    }
    UnfinishedTx entry{dir, std::move(*journal), dir / "config.preimage.toml", std::nullopt};
    const fs::path staged = dir / "config.staged.toml";
    // A transaction that stopped before stage_config has no staged file; the path then stays empty
    // rather than naming something that is not there.
    if (const auto facts = platform::file_facts(staged); facts && facts->regular) entry.staged_path = staged;
    unfinished.push_back(std::move(entry));
  }
  if (unfinished.size() > 1)
    return std::unexpected(native(fmt::format("发现 {} 个未完结主题事务，需要人工处理", unfinished.size())));
  if (unfinished.empty()) return std::optional<UnfinishedTx>();
  return std::optional<UnfinishedTx>(std::move(unfinished.front()));
}

Expected<fs::path, AppError> native_theme_tx_dir() {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::unexpected(AppError::internal("无法定位数据目录"));
  return *data_dir / kNativeTxDirName;
}

// Only builds the two paths; whether the files exist is not checked.
Expected<NativeThemePaths, AppError> native_theme_paths() {
  const auto home = paths::morva_home();
  if (!home) return std::unexpected(AppError::internal("无法定位 ~/.morva"));
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::unexpected(AppError::internal("无法定位数据目录"));
  return NativeThemePaths{*home / "config.toml", *data_dir / kNativeBackupFileName};
}

TxJournal<Journal> native_tx_journal(const fs::path& root) { return TxJournal<Journal>(kNativeTxKind, root); }

std::string serialize_theme_journal(const Journal& journal) { return TxJournal<Journal>::serialize(journal); }

Expected<Journal, std::string> parse_theme_journal(std::string_view text) { return TxJournal<Journal>::parse(text); }

Expected<void, ThemeEngineError> write_tx_file_atomic(const fs::path& path, std::string_view bytes) {
  // Refuses a bare name such as "journal.json", whose parent is empty, and a path that ends in a
  // separator, which has no file name.
  if (path.parent_path().empty() || !path.has_filename())
    return std::unexpected(native("transaction path has no parent"));
  // Goes through the journal's writer, rooted at the file's own folder, so the preimage and the
  // staged copy are written under the same settings as the journal.
  auto written = native_tx_journal(path.parent_path()).write_file(path, bytes);
  if (written) return {};
  using Step = platform::AtomicWriteStep;
  const std::optional<Step> step = written.error().step;
  // A failure that names no step is worded like a folder failure; a step not listed here is
  // reported as the commit.
  const std::string_view what = !step || *step == Step::Folder ? "tx dir"
                                : *step == Step::Create        ? "tx temp"
                                : *step == Step::Write         ? "tx write"
                                : *step == Step::Flush         ? "tx fsync"
                                                               : "tx commit";
  return std::unexpected(native(fmt::format("{}: {}", what, written.error().text)));
}

Expected<void, ThemeEngineError> replace_config_file(const fs::path& config_path, std::string_view bytes) {
  if (config_path.parent_path().empty() || !config_path.has_filename())
    return std::unexpected(native("config path has no parent directory"));
  // No backup is made beside the config; within a transaction the old bytes are already in the
  // preimage.
  auto written = platform::write_atomic(config_path, bytes, {.backup = platform::BackupStep::Skip});
  if (written) return {};
  using Step = platform::AtomicWriteStep;
  const Step step = written.error().step;
  const std::string_view what = step == Step::Folder || step == Step::Create ? "create temp config"
                                : step == Step::Write                        ? "write temp config"
                                : step == Step::Flush                        ? "fsync temp config"
                                                                             : "replace config";
  return std::unexpected(native(fmt::format("{}: {}", what, written.error().text)));
}

// ---- the locks ------------------------------------------------------------------

TxLockGuard::~TxLockGuard() {
  // A moved-from guard is disarmed. Otherwise moving the guard into the transaction's handle would
  // delete the lock file while the transaction is still open.
  if (!armed_) return;
  std::error_code ignored;
  // If the delete fails, the file left behind names this process, which lock_is_stale accepts as
  // stale for a later begin here, and for other processes once this one has exited.
  fs::remove(path_, ignored);
}

Expected<TxLockGuard, ThemeEngineError> acquire_tx_lock_and_check_running(const fs::path& lock_path) {
  if (auto made = native_tx_journal(lock_path.parent_path()).make_folder(lock_path.parent_path()); !made)
    return std::unexpected(native(fmt::format("lock dir: {}", made.error())));
  // The second round follows the removal of a stale lock. With a lock naming 4120, which has
  // exited, round 0 removes it and round 1 creates a new one. If a lock is there again in round 1,
  // because the removal failed or another process came first, it is reported as held without
  // another look.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto created = platform::create_new_file(lock_path, std::to_string(platform::current_pid()));
    if (!created) return std::unexpected(native(fmt::format("acquire lock: {}", created.error().text)));
    if (*created) return TxLockGuard(lock_path);
    if (attempt == 1 || !lock_is_stale(lock_path)) break;
    std::error_code ignored;
    fs::remove(lock_path, ignored);
  }
  return std::unexpected(native(std::string(kTxLockHeld)));
}

std::optional<NativeTxSlot> NativeTxSlot::take(std::atomic<bool>& open) {
  // The exchange returns the old value: true means that someone else holds the slot, and storing
  // true again changed nothing. Acquire pairs with the release in the destructor, so a new holder
  // sees what the previous one wrote.
  if (open.exchange(true, std::memory_order_acquire)) return std::nullopt;
  return NativeTxSlot(open);
}

NativeTxSlot::~NativeTxSlot() {
  // The pointer is null in a moved-from slot, so only the last owner reopens it.
  if (open_) open_->store(false, std::memory_order_release);
}

Expected<NativeTxSlot, ThemeEngineError> ThemeService::enter_native_tx() {
  auto slot = NativeTxSlot::take(native_tx_open_);
  // Uses the text of a held lock file, so a caller sees one message for both locks.
  if (!slot) return std::unexpected(native(std::string(kTxLockHeld)));
  return std::move(*slot);
}

// ---- a transaction ----------------------------------------------------------------

NativeThemeTx::NativeThemeTx(NativeTxSlot slot, TxLockGuard lock, fs::path dir, Journal journal)
    : slot_(std::move(slot)), lock_(std::move(lock)), dir_(std::move(dir)), journal_(std::move(journal)) {}

Expected<NativeThemeTx, ThemeEngineError> ThemeService::begin_theme_transaction(const BeginTxArgs& args) {
  // The slot has to come before the lock file, because a lock that names this process is taken for
  // a leftover. On an early return the locals go in reverse: the lock file first, then the slot.
  NativeTxSlot slot = TRY(enter_native_tx());
  const TxJournal<Journal> files = native_tx_journal(args.tx_root);
  if (auto made = files.make_folder(args.tx_root); !made)
    return std::unexpected(native(fmt::format("tx root: {}", made.error())));
  TxLockGuard lock = TRY(acquire_tx_lock_and_check_running(args.tx_root / "lock"));

  // Has to run before the new folder is made, which has no journal yet and would be removed by
  // this scan. A transaction marked as needing recovery is refused here as well.
  if (const auto found = TRY(scan_unfinished_transactions(args.tx_root, JournalLess::Remove)))
    return std::unexpected(
        native(fmt::format("存在未完结的主题事务（{}，phase={}）——需要先恢复，txId={}", path_text(found->dir),
                           display_name(found->journal.phase), found->journal.tx_id)));

  const std::string tx_id = new_tx_id();
  // path_of names the journal file; its parent is the transaction's folder.
  const fs::path dir = files.path_of(tx_id)->parent_path();
  if (auto made = files.make_folder(dir); !made)
    return std::unexpected(native(fmt::format("tx dir: {}", made.error())));
  // The bytes as they are, whatever their encoding: they are what a
  // rollback writes back.
  auto preimage = platform::read_whole_file(args.config_path);
  // A failure from here until the first journal is written leaves a folder without one, which the
  // scan of the next begin removes.
  if (!preimage) return std::unexpected(native(fmt::format("read preimage: {}", preimage.error().text)));
  // The copy is written before the journal that carries its digest, so a journal on disk means
  // that its preimage was written.
  TRY(write_tx_file_atomic(dir / "config.preimage.toml", *preimage));

  Journal journal;
  journal.tx_id = tx_id;
  journal.operation = args.operation;
  journal.theme_id = args.theme_id;
  journal.phase = TxPhase::Prepared;
  journal.started_at = unix_time_stamp();
  journal.was_morva_running = args.was_morva_running;
  journal.previous_active_theme = args.previous_active_theme;
  // Taken from the bytes in memory, not read back from the copy, so rollback can notice when the
  // copy on disk differs from what was read.
  journal.preimage_sha256 = sha256_hex(*preimage);
  NativeThemeTx tx(std::move(slot), std::move(lock), dir, std::move(journal));
  TRY(update_journal_phase(tx));
  return tx;
}

// When the write fails, the change stays in memory, and the next successful call writes it along
// with its own.
Expected<void, ThemeEngineError> update_journal_phase(NativeThemeTx& tx) {
  return write_journal_file(tx.journal_path(), tx.journal());
}

Expected<void, ThemeEngineError> stage_config(NativeThemeTx& tx, std::string_view text) {
  // The text has to be the exact bytes that then go into the config: rollback knows the config as
  // its own change only by this digest, and would keep a file that differs by a single byte.
  TRY(write_tx_file_atomic(tx.staged_path(), text));
  tx.journal().staged_sha256 = sha256_hex(text);
  return update_journal_phase(tx);
}

Expected<void, ThemeEngineError> set_tx_phase(NativeThemeTx& tx, TxPhase phase) {
  tx.journal().phase = phase;
  return update_journal_phase(tx);
}

Expected<void, ThemeEngineError> set_tx_last_error(NativeThemeTx& tx, std::string text) {
  tx.journal().last_error = std::move(text);
  return update_journal_phase(tx);
}

Expected<std::string, ThemeEngineError> read_preimage(const NativeThemeTx& tx) {
  // The bytes are returned unchecked; a caller that writes them back has to compare the digest
  // first, as rollback does.
  auto bytes = platform::read_whole_file(tx.preimage_path());
  if (!bytes) return std::unexpected(native(fmt::format("read preimage: {}", bytes.error().text)));
  return std::move(*bytes);
}

// Only records the outcome: the config is neither written nor compared, so it has to be in place
// before this call.
Expected<void, ThemeEngineError> commit_theme_tx(NativeThemeTx tx) { return finish(std::move(tx), TxPhase::Committed); }

Expected<void, ThemeEngineError> finish_tx_rolled_back(NativeThemeTx tx) {
  return finish(std::move(tx), TxPhase::RolledBack);
}

Expected<void, ThemeEngineError> mark_tx_recovery_required(NativeThemeTx tx, std::string text) {
  // Both fields are set before the single write, so the phase never reaches the disk without its
  // explanation. The locks go on return, but the folder makes the next begin refuse.
  tx.journal().last_error = std::move(text);
  tx.journal().phase = TxPhase::RecoveryRequired;
  return update_journal_phase(tx);
}

// Returns nothing: the outcome is in the journal, or in the log when only the cleanup failed.
void rollback_native_theme_tx(NativeThemeTx tx, const NativeThemePaths& paths, std::string_view reason) {
  (void)set_tx_last_error(tx, std::string(reason));
  (void)set_tx_phase(tx, TxPhase::RollingBack);
  // The two journal writes above are best effort, since a full disk should not stop the restore.
  // If the process dies after the second one, the scan finds the transaction as still rolling
  // back.
  const auto preimage = read_preimage(tx);
  if (!preimage) {
    (void)mark_tx_recovery_required(std::move(tx),
                                    fmt::format("{}; 读取 preimage 失败: {}", reason, preimage.error().to_string()));
    return;
  }
  const std::string preimage_sha256 = sha256_hex(*preimage);
  // Checked before anything is written, so a damaged copy cannot replace the config.
  if (preimage_sha256 != tx.journal().preimage_sha256) {
    (void)mark_tx_recovery_required(std::move(tx), fmt::format("{}; preimage 校验失败", reason));
    return;
  }
  // What the file holds now decides: the preimage is already there, the
  // staged copy is ours to undo, and anything else was written by someone
  // else since and is kept.
  const auto on_disk = morva_engine::sha256_file(paths.config_path);
  // With preimage A and staged text B: a config holding A needs no write, one holding B gets A
  // back, and one holding C is left alone. A config that cannot be read matches neither and also
  // ends as recovery required.
  const bool is_preimage = on_disk && *on_disk == preimage_sha256;
  // Without a recorded staged digest, only a config that still equals the preimage can end as
  // rolled back.
  const bool is_staged = on_disk && tx.journal().staged_sha256 && *on_disk == *tx.journal().staged_sha256;
  if (!is_preimage && !is_staged) {
    (void)mark_tx_recovery_required(std::move(tx), fmt::format("{}; 磁盘配置与 preimage/staged 均不匹配", reason));
    return;
  }
  if (!is_preimage) {
    // On failure the folder stays, and with it the preimage, which is still needed for the
    // recovery.
    if (auto written = replace_config_file(paths.config_path, *preimage); !written) {
      (void)mark_tx_recovery_required(std::move(tx),
                                      fmt::format("{}; 回滚写入失败: {}", reason, written.error().to_string()));
      return;
    }
  }
  // The config is already right here, so a failure is only logged. If the finished phase was
  // written, the next scan removes the folder; if not, the scan still reports the transaction.
  if (auto finished = finish_tx_rolled_back(std::move(tx)); !finished)
    LOG_WARN(kThemeLogTarget, "回滚成功但事务清理失败: {}", finished.error().to_string());
}

// ---- the scan ---------------------------------------------------------------------

Expected<void, ThemeEngineError> mark_entry_recovery_required(const UnfinishedTx& entry, std::string text) {
  // Works on a copy and without a handle: no lock is taken here, and the caller's entry keeps its
  // old phase.
  Journal journal = entry.journal;
  journal.phase = TxPhase::RecoveryRequired;
  journal.last_error = std::move(text);
  return write_journal_file(entry.dir / "journal.json", journal);
}

std::string unix_time_stamp() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Whole seconds, the fraction dropped: 1700000000.9 gives "unix:1700000000". A clock before 1970
  // gives "unix:0".
  return fmt::format("unix:{}", seconds < 0 ? 0 : seconds);
}

}  // namespace morva
