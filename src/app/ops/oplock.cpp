/*
 * Lets one operation at a time work on the managed installation, with a mutex between threads and
 * a locked file between processes. acquire_operation_lock creates the active operation and its
 * token, which later calls must name. An operation without a lease ends through
 * release_guarded_operation; a lease is claimed and then ended, given back unclaimed, or reclaimed
 * once stale. Phase, requests, pause and mutation marks gather in the active operation until
 * record_operation_completion turns them into an outcome, which must happen before the operation
 * ends. An exception that unwinds through a Hold poisons the state.
 */
#include "src/app/ops/oplock.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/processes.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/store/paths.hpp"

namespace morva {
namespace {

// Process-wide: every acquisition attempt that gets past the busy checks
// takes the next number, whether it then succeeds or not.
std::atomic<uint64_t> token_counter{1};

const char* bool_text(bool value) { return value ? "true" : "false"; }

// A time before the epoch gives 0 instead of wrapping to a huge unsigned number. Fractions are
// cut: 1999 ms gives 1.
uint64_t whole_seconds_since_epoch(Clock::Wall::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

// Has the same floor at 0 as whole_seconds_since_epoch.
unsigned __int128 nanos_since_epoch(Clock::Wall::time_point t) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
}

// The low half is padded to 16 digits when there is a high half. Without that, high 1 with low
// 0xff would print as "1ff", the same text as the plain value 0x1ff.
std::string hex128(unsigned __int128 value) {
  const auto high = static_cast<uint64_t>(value >> 64);
  const auto low = static_cast<uint64_t>(value);
  return high != 0 ? fmt::format("{:x}{:016x}", high, low) : fmt::format("{:x}", low);
}

// pid, then the acquisition time in nanoseconds with its low 64 bits mixed
// with the start second, then the attempt number; lower-case hex, "-"-joined.
std::string make_token(uint64_t pid, unsigned __int128 nanos, uint64_t started_unix, uint64_t n) {
  const unsigned __int128 t = nanos ^ static_cast<unsigned __int128>(started_unix);
  // With pid 4242, t 0x1ff and attempt 3 the token is "1092-1ff-3". Within one process the attempt
  // number alone keeps tokens apart, even if the clock gives the same time twice.
  return fmt::format("{:x}-{}-{:x}", pid, hex128(t), n);
}

}  // namespace

// The data behind an OperationLock. Its methods do not lock the mutex themselves; the caller must
// already have a Hold, and taking a second one on the same thread would lock a non-recursive mutex
// twice.
struct OperationLock::State {
  State(std::filesystem::path lock_path, std::shared_ptr<Clock> time, Downloads* served)
      : path(std::move(lock_path)), clock(std::move(time)), downloads(served) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::mutex mutex;
  // Set when an exception passes through a Hold. Calls that return an error then fail with
  // LockFailed, and queries answer as if there were no operation.
  bool poisoned = false;

  std::filesystem::path path;
  std::shared_ptr<Clock> clock;
  // Whose cancel flags every release clears; none for a lock that serves no
  // downloads.
  Downloads* downloads = nullptr;
  // Empty when the lock file could not be opened. An active operation implies a file, because
  // acquisition fails without one.
  std::optional<platform::FileLock> file;
  std::string open_error;  // why there is no file

  // Present exactly while this process has an operation or an open lease; pointers from matching
  // and require point into it and die with its reset.
  std::optional<ActiveOperation> active;
  // The last operation that ended by a confirmed pause, kept so that the same request can continue
  // it.
  std::optional<OperationSnapshot> paused_record;
  // Oldest first, trimmed to kMaxOperationCompletions, so an outcome can be asked for only until
  // enough newer ones have pushed it out.
  std::deque<OperationCompletion> completions;

  // Everything below runs with the mutex held.

  void clear_download_cancel_flags() {
    // A flag left over from the ended operation would still be set when the next one starts.
    if (downloads) downloads->clear_cancel_flags();
  }

  void open_lock_file() {
    // A bare file name has an empty parent, and then there is no directory to create.
    const auto parent = path.parent_path();
    if (!parent.empty()) {
      if (auto made = platform::create_private_dirs(parent); !made) {
        // The failure is kept rather than reported, and each later attempt to lock or unlock
        // returns this text.
        open_error = made.error();
        return;
      }
    }
    auto opened = platform::FileLock::open(path);
    if (opened)
      file.emplace(std::move(*opened));
    else
      open_error = opened.error().text;
  }

  // An empty `active` matches no token, not even an empty one.
  ActiveOperation* matching(std::string_view token) { return active && active->token == token ? &*active : nullptr; }

  Expected<void, OplockError> unlock_file() {
    if (!file) return std::unexpected(OplockError::lock_failed(open_error));
    if (auto unlocked = file->unlock(); !unlocked)
      return std::unexpected(OplockError::lock_failed(unlocked.error().text));
    return {};
  }

  // Best effort: the lock stays taken whatever happens here.
  void write_holder_lines(const ActiveOperation& op) {
    // Needs an open file: the caller has checked `file` and taken the lock before.
    file->replace_content(fmt::format("pid={}\nkind={}\ntoken={}\nstarted_unix={}\n", platform::current_pid(),
                                      to_string(op.kind), op.token, op.started_unix));
  }

  bool probe_held_elsewhere() {
    // This process's own lock would let the attempt succeed (and the
    // release after it would drop that lock).
    if (active || !file) return false;
    const auto taken = file->try_lock();
    // Getting the lock proves that nobody else had it; it is given back at once, as this is only a
    // probe.
    if (taken && *taken) {
      (void)file->unlock();
      return false;
    }
    // A refused attempt has a value (false) and means another holder. A failed attempt has none,
    // and it is not reported as held.
    return taken.has_value();
  }

  Expected<void, OplockError> reclaim_stale() {
    // Only a lease nobody has claimed can go stale; a claimed one or a guard's operation stays
    // however long it runs.
    if (!active || !active->is_unclaimed_lease()) return {};
    const uint64_t now = whole_seconds_since_epoch(clock->system_now());
    // If the clock was set back the age is 0 rather than a wrapped number: a lease started at 1000
    // and checked at 990 stays.
    const uint64_t age = now > active->started_unix ? now - active->started_unix : 0;
    if (age < static_cast<uint64_t>(kStaleDetachedAfter.count())) return {};
    LOG_INFO(kOplockLogTarget, "reclaiming stale unclaimed detached operation kind={} age_secs={}",
             to_string(active->kind), age);
    // The file is unlocked first. If that fails the lease stays active, so memory and file still
    // agree and a later call can try again.
    if (auto unlocked = unlock_file(); !unlocked) return unlocked;
    clear_download_cancel_flags();
    active.reset();
    return {};
  }

  // Unlocks the file and drops the active operation; on an unlock failure
  // the operation stays.
  Expected<void, OplockError> release_active() {
    if (auto unlocked = unlock_file(); !unlocked) return unlocked;
    clear_download_cancel_flags();
    // Logged before the reset, because kind and token are read from the active operation.
    LOG_INFO(kOplockLogTarget, "ended operation lock kind={} token_prefix={}", to_string(active->kind),
             token_prefix(active->token));
    active.reset();
    return {};
  }

  // The common front of the operations that need the active operation with
  // `token`: a mismatch reclaims a stale lease first when `reclaim` is set.
  Expected<ActiveOperation*, OplockError> require(std::string_view token, bool reclaim, const char* mismatch_warning) {
    // Tested before the lookup, so a caller never gets a pointer into poisoned state.
    if (poisoned) return std::unexpected(OplockError::lock_failed(std::string(kMutexPoisoned)));
    // A matching token wins before any age check: a lease past its limit can still be claimed or
    // ended as long as no other call has reclaimed it.
    if (ActiveOperation* op = matching(token)) return op;
    // The call fails with InvalidToken even after a successful reclaim; the reclaim only clears
    // the way for a later acquisition.
    if (reclaim)
      if (auto reclaimed = reclaim_stale(); !reclaimed) return std::unexpected(reclaimed.error());
    if (mismatch_warning) LOG_WARN(kOplockLogTarget, "{}", mismatch_warning);
    return std::unexpected(OplockError::invalid_token());
  }
};

// ---- Hold ----

OperationLock::Hold::Hold(State& state)
    : state_(state), lock_(state.mutex), exceptions_at_entry_(std::uncaught_exceptions()) {}

// Counts are compared instead of asking whether any exception is in flight. A Hold made and left
// during an earlier unwinding sees 1 at entry and 1 at exit and does not poison. The flag is set
// while the mutex is still held, as members are destroyed after this body.
OperationLock::Hold::~Hold() {
  // Unwinding through a hold means a holder failed part-way through an
  // update: nothing in the state can be trusted any more.
  if (std::uncaught_exceptions() > exceptions_at_entry_) state_.poisoned = true;
}

bool OperationLock::Hold::unusable() const { return state_.poisoned; }

// The pointer is good only while this Hold lives; afterwards another thread may end the operation.
const ActiveOperation* OperationLock::Hold::active() const {
  return state_.poisoned || !state_.active ? nullptr : &*state_.active;
}

Expected<void, OplockError> OperationLock::Hold::reclaim_stale_detached() {
  if (state_.poisoned) return std::unexpected(OplockError::lock_failed(std::string(kMutexPoisoned)));
  return state_.reclaim_stale();
}

bool OperationLock::Hold::probe_lock_file_held_elsewhere() { return !state_.poisoned && state_.probe_held_elsewhere(); }

// Returns true only when an unclaimed lease was dropped. Unlike release_active it ignores a failed
// unlock, so the lease goes in any case.
bool OperationLock::Hold::drop_unclaimed_lease() {
  if (state_.poisoned || !state_.active || !state_.active->is_unclaimed_lease()) return false;
  (void)state_.unlock_file();
  state_.active.reset();
  return true;
}

// ---- free functions ----

std::filesystem::path default_operation_lock_path() {
  // Without an app data directory the lock file goes to the user's temp directory, under a name of
  // its own.
  if (auto dir = paths::app_data_dir()) return *dir / kOperationLockFileName;
  return paths::user_temp_dir() / kFallbackOperationLockFileName;
}

// The texts are shown to the user. Two of them include `detail`; the other two stand alone.
std::string OplockError::to_string() const {
  switch (kind) {
    case Kind::AlreadyRunning: return fmt::format("已有操作正在进行（{}），请等待完成后再试", detail);
    case Kind::HeldByOtherProcess: return "另一个 Morva 管理器实例正在执行操作，请关闭多余窗口后重试";
    case Kind::InvalidToken: return "操作令牌无效或已过期，请重新发起操作";
    case Kind::LockFailed: return fmt::format("无法获取操作锁：{}", detail);
  }
  return detail;
}

// Maps every kind of lock error to "operation_busy", InvalidToken included. Claims go through
// destructive_token_error instead, which tells a stale token apart.
AppError operation_lock_error_to_app_error(OplockError error) { return AppError::operation_busy(error.to_string()); }

// Chooses the text by what closing would do: cancel while preparing, verifying or applying, cancel
// or pause while downloading, and risk or wait from Committing on. An empty kind is shown as
// "operation".
std::string busy_operation_message(OperationPhase phase, std::optional<OperationKind> kind) {
  const std::string_view label = kind ? to_string(*kind) : std::string_view("operation");
  switch (phase) {
    case OperationPhase::Idle: return "当前没有进行中的操作。";
    case OperationPhase::Preparing:
    case OperationPhase::Verifying:
    case OperationPhase::Applying: return fmt::format("正在准备更新（{}），关闭将取消本次操作。", label);
    case OperationPhase::Downloading: return fmt::format("正在下载（{}），关闭将取消或暂停本次操作。", label);
    case OperationPhase::Committing:
      return fmt::format("正在执行关键文件替换（{}），强行退出可能导致安装不完整。请稍候完成。", label);
    case OperationPhase::Finishing:
      // Finishing without a kind gets the text about another manager instance, since there is no
      // operation of this process to name.
      if (kind) return fmt::format("正在完成安装收尾（{}），请稍候完成后再关闭。", label);
      return "另一个管理器实例正在执行操作，请稍候完成后再关闭。";
  }
  return {};
}

// Keeps whole tokens out of the log. The result is a view, so the token must outlive it; a shorter
// token is returned whole.
std::string_view token_prefix(std::string_view token) { return token.substr(0, 8); }

OperationSnapshot snapshot_operation(const ActiveOperation& op) {
  const bool interruptible = phase_is_interruptible(op.phase);
  // Filled by position in the member order of OperationSnapshot; the last two values are
  // `cancellable` and `interruptible`.
  return OperationSnapshot{op.token,      op.kind,   op.phase,      op.progress,  op.paused,
                           op.historical, op.resume, interruptible, interruptible};
}

// ---- OperationLock ----

OperationLock::OperationLock(std::filesystem::path lock_file, std::shared_ptr<Clock> clock, Downloads* downloads)
    : state_(std::make_shared<State>(std::move(lock_file), clock ? std::move(clock) : real_clock(), downloads)) {
  // An empty clock was replaced by the real one above. The constructor cannot report a failed
  // open; acquire_operation_lock returns that error later.
  Hold hold(*state_);
  state_->open_lock_file();
}

// Keeps the mutex for as long as the caller holds the result, so several checks can form one step.
// Meanwhile that thread must use the Hold's methods: those of OperationLock take the mutex again
// and would deadlock.
OperationLock::Hold OperationLock::hold() { return Hold(*state_); }

const std::filesystem::path& OperationLock::lock_file_path() const { return state_->path; }

// Takes the in-process slot and the file lock together, and leaves no operation behind if any step
// fails.
Expected<std::string, OplockError> OperationLock::acquire_operation_lock(OperationKind kind, Lease lease) {
  const bool detached = lease == Lease::Detached;
  Hold hold(*state_);
  State& s = *state_;
  if (s.poisoned) return std::unexpected(OplockError::lock_failed(std::string(kMutexPoisoned)));
  // Comes before the busy check, so that an abandoned lease does not block new operations.
  if (auto reclaimed = s.reclaim_stale(); !reclaimed) return std::unexpected(reclaimed.error());
  // Must precede the file lock, which only keeps processes apart.
  if (s.active) {
    LOG_WARN(kOplockLogTarget, "operation lock rejected same process active_kind={} requested_kind={}",
             to_string(s.active->kind), to_string(kind));
    return std::unexpected(OplockError::already_running(s.active->kind));
  }

  const uint64_t started_unix = whole_seconds_since_epoch(s.clock->system_now());
  const unsigned __int128 nanos = nanos_since_epoch(s.clock->system_now());
  const uint64_t n = token_counter.fetch_add(1);
  std::string token = make_token(static_cast<uint64_t>(platform::current_pid()), nanos, started_unix, n);

  if (!s.file) return std::unexpected(OplockError::lock_failed(s.open_error));
  // Three results: an error, false when another process has the lock, and true when it is now
  // ours.
  const auto taken = s.file->try_lock();
  if (!taken) return std::unexpected(OplockError::lock_failed(taken.error().text));
  if (!*taken) {
    LOG_WARN(kOplockLogTarget, "operation lock rejected other process requested_kind={}", to_string(kind));
    return std::unexpected(OplockError::held_by_other_process());
  }

  ActiveOperation op;
  // Copied, because the token is still needed for the log and the answer after `op` has been moved
  // away.
  op.token = token;
  op.kind = kind;
  op.phase = OperationPhase::Preparing;
  op.started_unix = started_unix;
  op.holders = 0;
  op.detached = detached;
  // Without a lease the operation counts as claimed from the start, so it neither goes stale nor
  // can be claimed by a command.
  op.claimed = !detached;
  s.write_holder_lines(op);
  // Set last, once the file lock is held; from here on other acquisitions in this process are
  // refused.
  s.active = std::move(op);
  LOG_INFO(kOplockLogTarget, "acquired operation lock kind={} token_prefix={} detached={} claimed={}", to_string(kind),
           token_prefix(token), bool_text(detached), bool_text(!detached));
  return token;
}

// Turns a lease into an operation owned by one command. Check and claim happen under one Hold, so
// of two concurrent claims exactly one succeeds and the other gets AlreadyRunning.
Expected<void, OplockError> OperationLock::claim_detached_operation(std::string_view token,
                                                                    std::optional<OperationPhase> phase) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, true, "operation token validation failed"));
  if (!op->is_unclaimed_lease()) {
    // A second claim of one lease (a double click) or a claim of an
    // operation a guard runs would let two owners act at once.
    LOG_WARN(kOplockLogTarget, "operation claim refused: not an unclaimed lease kind={} token_prefix={}",
             to_string(op->kind), token_prefix(op->token));
    return std::unexpected(OplockError::already_running(op->kind));
  }
  op->claimed = true;
  LOG_INFO(kOplockLogTarget, "claimed detached operation lease kind={} token_prefix={}", to_string(op->kind),
           token_prefix(op->token));
  // Stops at the maximum instead of wrapping to 0.
  if (op->holders < std::numeric_limits<uint32_t>::max()) ++op->holders;
  if (phase) {
    LOG_INFO(kOplockLogTarget, "claimed operation at phase kind={} phase={} token_prefix={}", to_string(op->kind),
             to_string(*phase), token_prefix(op->token));
    op->phase = *phase;
  }
  return {};
}

// Gives back a lease before any command has claimed it. Once claimed, the interface can no longer
// end it under the running command.
Expected<void, OplockError> OperationLock::end_operation(std::string_view token) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, true, "end_operation received invalid token"));
  if (!op->is_unclaimed_lease()) {
    LOG_WARN(kOplockLogTarget, "end_operation refused: operation is owned by a command kind={} token_prefix={}",
             to_string(op->kind), token_prefix(op->token));
    return std::unexpected(OplockError::already_running(op->kind));
  }
  return state_->release_active();
}

// The counterpart for the claiming command: an unclaimed lease and a guard's operation are both
// refused. Record the completion first, since afterwards the token matches nothing.
Expected<void, OplockError> OperationLock::end_claimed_operation(std::string_view token) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, true, "end_operation received invalid token"));
  if (!op->is_claimed_lease()) {
    LOG_WARN(kOplockLogTarget, "end of claimed operation refused: not a claimed lease kind={} token_prefix={}",
             to_string(op->kind), token_prefix(op->token));
    return std::unexpected(OplockError::already_running(op->kind));
  }
  return state_->release_active();
}

// Ends an operation taken without a lease, and has no way to report failure. An unknown token or a
// detached operation is left alone, so a repeated release does nothing.
void OperationLock::release_guarded_operation(std::string_view token) {
  Hold hold(*state_);
  State& s = *state_;
  if (s.poisoned) return;
  ActiveOperation* op = s.matching(token);
  if (!op || op->detached) return;
  (void)s.unlock_file();
  s.clear_download_cancel_flags();
  const OperationKind kind = op->kind;
  // Taken out before the reset, which destroys the string that the log line's prefix would
  // otherwise view.
  const std::string released = std::move(op->token);
  s.active.reset();
  LOG_INFO(kOplockLogTarget, "released operation lock kind={} token_prefix={}", to_string(kind),
           token_prefix(released));
}

// Looks at this process first and probes the file only when nothing is active here.
bool OperationLock::is_operation_busy() {
  Hold hold(*state_);
  State& s = *state_;
  if (s.poisoned) return false;
  // A failed reclaim means the stale lease and its file lock are still there, so the answer is
  // busy.
  if (!s.reclaim_stale()) return true;
  if (s.active) return true;
  return s.probe_held_elsewhere();
}

// Does not reclaim: a stale lease still shows its phase until another call removes it.
OperationPhase OperationLock::current_operation_phase() const {
  Hold hold(*state_);
  const State& s = *state_;
  if (s.poisoned || !s.active) return OperationPhase::Idle;
  return s.active->phase;
}

bool OperationLock::probe_lock_file_held_elsewhere() {
  Hold hold(*state_);
  return !state_->poisoned && state_->probe_held_elsewhere();
}

// Releases the file only; an active operation stays in memory.
Expected<void, OplockError> OperationLock::unlock_lock_file() {
  Hold hold(*state_);
  if (state_->poisoned) return std::unexpected(OplockError::lock_failed(std::string(kMutexPoisoned)));
  return state_->unlock_file();
}

Expected<void, OplockError> OperationLock::reclaim_stale_detached() {
  Hold hold(*state_);
  if (state_->poisoned) return std::unexpected(OplockError::lock_failed(std::string(kMutexPoisoned)));
  return state_->reclaim_stale();
}

// Sets whatever phase is given without comparing it with the current one; setting the same phase
// again is neither logged nor an error.
Expected<void, OplockError> OperationLock::set_operation_phase(std::string_view token, OperationPhase phase) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  if (op->phase != phase) {
    LOG_INFO(kOplockLogTarget, "operation phase kind={} from={} to={} token_prefix={}", to_string(op->kind),
             to_string(op->phase), to_string(phase), token_prefix(op->token));
    op->phase = phase;
  }
  return {};
}

std::optional<OperationSnapshot> OperationLock::get_operation_snapshot() const {
  Hold hold(*state_);
  if (state_->poisoned || !state_->active) return std::nullopt;
  return snapshot_operation(*state_->active);
}

// An active operation hides the paused record, which shows again afterwards unless that operation
// dropped or replaced it.
std::optional<OperationSnapshot> OperationLock::get_paused_operation_snapshot() const {
  Hold hold(*state_);
  if (state_->poisoned || state_->active) return std::nullopt;
  return state_->paused_record;
}

// Attach the request before the first report: the attached request decides whether the paused
// record survives it.
Expected<void, OplockError> OperationLock::update_operation_progress(std::string_view token,
                                                                     OperationProgress progress) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  // A report that arrives after a pause request must not undo the pause. It still updates the
  // counts, which then go into the paused snapshot.
  if (!op->pause_requested) op->paused = false;
  op->progress = std::move(progress);
  // A new download supersedes the paused one, unless it continues it.
  if (!op->pause_requested && !op->resumes_paused) state_->paused_record.reset();
  return {};
}

Expected<void, OplockError> OperationLock::attach_perform_request(std::string_view token, OperationResume request) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  const auto& paused = state_->paused_record;
  // Compared before the request is moved away. The kind must match as well, so an update does not
  // continue a paused install with an equal request.
  op->resumes_paused = paused && paused->resume && paused->kind == op->kind && *paused->resume == request;
  op->resume = std::move(request);
  op->historical.reset();
  return {};
}

Expected<void, OplockError> OperationLock::attach_historical_request(std::string_view token,
                                                                     HistoricalRequest request) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  const auto& paused = state_->paused_record;
  // The same test against the historical request; a paused perform has none and so never matches.
  op->resumes_paused = paused && paused->historical && paused->kind == op->kind && *paused->historical == request;
  op->historical = std::move(request);
  op->resume.reset();
  return {};
}

Expected<void, OplockError> OperationLock::mark_mutation_started(std::string_view token) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  if (!op->mutation_started) {
    LOG_INFO(kOplockLogTarget, "operation mutation started kind={} token_prefix={}", to_string(op->kind),
             token_prefix(op->token));
    op->mutation_started = true;
  }
  // Cleared on every call: a mutation begun after a rollback is open again, and a failure then
  // ends as OutcomeUnknown.
  op->rolled_back = false;
  return {};
}

Expected<void, OplockError> OperationLock::mark_mutation_rolled_back(std::string_view token) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  // Without a started mutation there is nothing to roll back, and a failure stays
  // FailedBeforeCommit.
  if (op->mutation_started) {
    LOG_INFO(kOplockLogTarget, "operation mutation rolled back kind={} token_prefix={}", to_string(op->kind),
             token_prefix(op->token));
    op->rolled_back = true;
  }
  return {};
}

// No later mark takes this back. It outranks a rollback when the outcome is chosen, but not a
// success.
Expected<void, OplockError> OperationLock::mark_outcome_ambiguous(std::string_view token) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  if (!op->outcome_ambiguous) {
    LOG_INFO(kOplockLogTarget, "operation outcome became ambiguous kind={} token_prefix={}", to_string(op->kind),
             token_prefix(op->token));
    op->outcome_ambiguous = true;
  }
  return {};
}

Expected<void, OplockError> OperationLock::confirm_terminal_pause(std::string_view token) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  // Counts only while a pause is requested. If a cancel came in between, the operation ends as an
  // ordinary failure and leaves no paused record.
  if (op->pause_requested) op->pause_terminal = true;
  return {};
}

void OperationLock::discard_paused_operation() {
  Hold hold(*state_);
  if (state_->poisoned) return;
  state_->paused_record.reset();
}

// Success wins, then ambiguity, then the mutation marks. A failure with a started and rolled back
// mutation gives RolledBack, the same without the rollback OutcomeUnknown, and one with no
// mutation FailedBeforeCommit. The operation must still be active.
Expected<OperationCompletion, OplockError> OperationLock::record_operation_completion(std::string_view token,
                                                                                      bool succeeded) {
  Hold hold(*state_);
  ActiveOperation* op = TRY(state_->require(token, false, nullptr));
  OperationOutcome outcome;
  if (succeeded)
    outcome = OperationOutcome::Succeeded;
  else if (op->outcome_ambiguous)
    outcome = OperationOutcome::OutcomeUnknown;
  else if (op->mutation_started)
    outcome = op->rolled_back ? OperationOutcome::RolledBack : OperationOutcome::OutcomeUnknown;
  else
    outcome = OperationOutcome::FailedBeforeCommit;

  // A confirmed pause replaces the paused record with this operation. Success or an unknown result
  // drops the record, as the installation may have changed; FailedBeforeCommit and RolledBack
  // leave an earlier one in place.
  if (!succeeded && op->pause_requested && op->pause_terminal)
    state_->paused_record = snapshot_operation(*op);
  else if (outcome == OperationOutcome::Succeeded || outcome == OperationOutcome::OutcomeUnknown)
    state_->paused_record.reset();

  auto& ring = state_->completions;
  // Recording twice for one token adds a second entry rather than changing the first.
  ring.push_back(OperationCompletion{op->token, outcome, op->kind, op->phase});
  while (ring.size() > kMaxOperationCompletions) ring.pop_front();
  return ring.back();
}

std::optional<OperationCompletion> OperationLock::find_operation_completion(std::string_view token) const {
  Hold hold(*state_);
  if (state_->poisoned) return std::nullopt;
  const auto& ring = state_->completions;
  // Searches from the newest, so the latest entry for a token is the one found.
  for (auto it = ring.rbegin(); it != ring.rend(); ++it)
    if (it->id == token) return *it;
  return std::nullopt;
}

// The callback runs with the mutex held: it must not call this lock, and an exception from it
// poisons the state. That way the phase cannot move on between the check and the pause.
bool OperationLock::pause_operation_download(std::string_view token, const std::function<bool()>& pause_download) {
  Hold hold(*state_);
  if (state_->poisoned) return false;
  ActiveOperation* op = state_->matching(token);
  if (!op || op->phase > OperationPhase::Applying) return false;
  // When the callback reports that nothing was paused, the flags stay as they were.
  if (!pause_download()) return false;
  op->paused = true;
  op->pause_requested = true;
  // A new request needs its own confirmation by confirm_terminal_pause before it can become the
  // paused record.
  op->pause_terminal = false;
  return true;
}

// Runs its callback under the mutex with the same limits as a pause, and is likewise refused from
// Committing on.
bool OperationLock::cancel_operation_download(std::string_view token, const std::function<void()>& cancel_download) {
  Hold hold(*state_);
  if (state_->poisoned) return false;
  ActiveOperation* op = state_->matching(token);
  if (!op || op->phase > OperationPhase::Applying) return false;
  cancel_download();
  // Clearing the pause marks makes a cancel override an earlier pause, so the operation's failure
  // is not kept as resumable; the record of an earlier paused operation goes too.
  op->paused = false;
  op->pause_requested = false;
  op->pause_terminal = false;
  state_->paused_record.reset();
  return true;
}

}  // namespace morva
