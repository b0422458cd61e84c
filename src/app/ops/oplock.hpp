#pragma once
// The operation lock: at most one operation that changes the managed app's
// installation runs at a time, in this process and across all manager
// processes of the user.
//
// Two halves: an in-process state behind one mutex (the active operation and
// its bookkeeping, the paused record, the ring of recent outcomes), and an
// exclusive, non-blocking platform::FileLock on the lock file opened when the
// lock is built. That lock belongs to its one open descriptor, so a second
// opening of the same file (in this process or another) conflicts with it
// instead of silently sharing or dropping it, and the system frees it when
// the holder dies.
//
// An operation is either a lease the interface takes (detached) that one
// command may later claim, or an operation a command or task runs on its own
// under an OperationGuard. The mutex is held only for short bookkeeping steps,
// never across a command's work.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

class Downloads;

inline constexpr std::string_view kOplockLogTarget = "morva_app_manager_lib::app::oplock";
inline constexpr std::string_view kOperationLockFileName = "operation.lock";
inline constexpr std::string_view kFallbackOperationLockFileName = "morva-app-manager-operation.lock";
inline constexpr std::string_view kMutexPoisoned = "operation mutex poisoned";

// "operation.lock" in the data folder; without one, the fallback name in this
// user's own folder of the temporary folder (paths::user_temp_dir), which
// the lock refuses when another user made it or a link stands in its place.
std::filesystem::path default_operation_lock_path();

struct OplockError {
  enum class Kind { AlreadyRunning, HeldByOtherProcess, InvalidToken, LockFailed };

  Kind kind = Kind::LockFailed;
  // The running kind's label for AlreadyRunning; the cause for LockFailed.
  std::string detail;

  static OplockError already_running(OperationKind running) {
    return {Kind::AlreadyRunning, std::string(morva::to_string(running))};
  }
  static OplockError held_by_other_process() { return {Kind::HeldByOtherProcess, {}}; }
  static OplockError invalid_token() { return {Kind::InvalidToken, {}}; }
  static OplockError lock_failed(std::string cause) { return {Kind::LockFailed, std::move(cause)}; }

  // The user-facing display text.
  std::string to_string() const;
  bool operator==(const OplockError&) const = default;
};

// Every lock error that reaches the interface: OperationBusy with its text.
AppError operation_lock_error_to_app_error(OplockError error);

// Why closing the window now is a problem, for the phase and the running kind
// ("operation" when none is given).
std::string busy_operation_message(OperationPhase phase, std::optional<OperationKind> kind);

// The first eight characters of a token, for log lines.
std::string_view token_prefix(std::string_view token);

// The record of the running operation.
struct ActiveOperation {
  std::string token;
  OperationKind kind = OperationKind::Install;
  OperationPhase phase = OperationPhase::Preparing;
  uint64_t started_unix = 0;
  uint32_t holders = 0;   // claims not yet ended (a lease is claimed at most once)
  bool detached = false;  // taken as a lease for the interface
  bool claimed = false;   // a command owns it (from the start when not detached)

  // Bookkeeping of the owner.
  bool mutation_started = false;
  bool rolled_back = false;
  bool outcome_ambiguous = false;
  bool paused = false;
  bool pause_requested = false;
  bool pause_terminal = false;
  bool resumes_paused = false;
  std::optional<OperationProgress> progress;
  std::optional<OperationResume> resume;
  std::optional<HistoricalRequest> historical;

  // A lease the interface took that no command has claimed yet.
  bool is_unclaimed_lease() const { return detached && !claimed; }
  // A lease that a command has claimed.
  bool is_claimed_lease() const { return detached && claimed; }
};

OperationSnapshot snapshot_operation(const ActiveOperation& operation);

inline constexpr size_t kMaxOperationCompletions = 16;

// A shared handle: copies refer to the same state.
class OperationLock {
 private:
  struct State;

 public:
  static constexpr std::chrono::seconds kStaleDetachedAfter{300};

  // Creates the lock file's folder for this user alone (a link or another
  // user's folder in its place is refused) and opens the file (never
  // following a link). A failure is kept and makes every acquisition fail
  // with it; construction itself never fails. Every release of an operation
  // clears the cancel flags of `downloads`, when given (it outlives the
  // lock).
  explicit OperationLock(std::filesystem::path lock_file, std::shared_ptr<Clock> clock = real_clock(),
                         Downloads* downloads = nullptr);

  // The state's mutex, held. Every operation below takes one; the quit policy
  // takes one to decide and act in a single step. An exception that escapes
  // while it is held leaves the state unusable for the rest of the process
  // (the record may be half-written): from then on every operation fails with
  // "operation mutex poisoned" and the queries answer empty.
  class Hold {
   public:
    Hold(Hold&&) = delete;
    ~Hold();

    bool unusable() const;
    // The active operation, or null.
    const ActiveOperation* active() const;
    // reclaim_stale_detached under this hold.
    Expected<void, OplockError> reclaim_stale_detached();
    // probe_lock_file_held_elsewhere under this hold.
    bool probe_lock_file_held_elsewhere();
    // Drops a lease that no command claimed, unlocking the lock file (a
    // failure there is ignored). Anything else stays. True when dropped.
    bool drop_unclaimed_lease();

   private:
    friend class OperationLock;
    explicit Hold(State& state);
    State& state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };
  Hold hold();

  // How a new operation is held: by its caller (an OperationGuard), or as a
  // detached lease for the interface, to be claimed by a command.
  enum class Lease : bool { Attached, Detached };

  // Takes the lock for a new operation in phase "preparing"; returns its
  // token.
  Expected<std::string, OplockError> acquire_operation_lock(OperationKind kind, Lease lease);

  // A command takes the interface's lease. Only an unclaimed lease can be
  // claimed, and only once: a claimed lease or an operation run under a guard
  // is refused with AlreadyRunning and left as it is. With a phase, the
  // operation moves to it.
  Expected<void, OplockError> claim_detached_operation(std::string_view token, std::optional<OperationPhase> phase);

  // The interface gives back a lease it took and no command claimed. A
  // claimed or guard-owned operation is refused with AlreadyRunning and
  // left as it is.
  Expected<void, OplockError> end_operation(std::string_view token);

  // The end of a claimed lease, by the command that claimed it.
  Expected<void, OplockError> end_claimed_operation(std::string_view token);

  // The release of an operation acquired without detaching, by its guard:
  // nothing happens when the token is no longer the active one (or the state
  // is unusable); a failure to unlock the file is ignored.
  void release_guarded_operation(std::string_view token);

  // An operation is active here, or another process holds the lock file.
  bool is_operation_busy();
  // The active phase; "idle" when none.
  OperationPhase current_operation_phase() const;
  // Another holder has the lock file. False while this process runs an
  // operation (its own lock is no other holder), and on any other error.
  bool probe_lock_file_held_elsewhere();
  // Releases the file lock; the in-process state stays as it is.
  Expected<void, OplockError> unlock_lock_file();
  // Drops a lease that no command claimed within 300 s.
  Expected<void, OplockError> reclaim_stale_detached();
  Expected<void, OplockError> set_operation_phase(std::string_view token, OperationPhase phase);

  // Records of the running operation.
  std::optional<OperationSnapshot> get_operation_snapshot() const;
  // The last operation that ended paused, while no operation is active.
  std::optional<OperationSnapshot> get_paused_operation_snapshot() const;
  Expected<void, OplockError> update_operation_progress(std::string_view token, OperationProgress progress);
  Expected<void, OplockError> attach_perform_request(std::string_view token, OperationResume request);
  Expected<void, OplockError> attach_historical_request(std::string_view token, HistoricalRequest request);
  Expected<void, OplockError> mark_mutation_started(std::string_view token);
  Expected<void, OplockError> mark_mutation_rolled_back(std::string_view token);
  Expected<void, OplockError> mark_outcome_ambiguous(std::string_view token);
  Expected<void, OplockError> confirm_terminal_pause(std::string_view token);
  void discard_paused_operation();
  // Turns the flags into the outcome and appends it to the ring of the 16
  // newest; the operation stays active.
  Expected<OperationCompletion, OplockError> record_operation_completion(std::string_view token, bool succeeded);
  // The newest completion with that id.
  std::optional<OperationCompletion> find_operation_completion(std::string_view token) const;

  // The lock's half of the download pause command: for the active operation
  // with that token in a phase up to "applying", asks `pause_download` (the
  // downloader) and, when it reports a running download now pausing, marks
  // the operation paused. True when the pause was taken.
  bool pause_operation_download(std::string_view token, const std::function<bool()>& pause_download);
  // The lock's half of the download cancel command: for the active operation
  // with that token in a phase up to "applying", runs `cancel_download` (the
  // downloader's half, under this lock's state), clears the pause marks and
  // forgets the paused record. True when the cancel was taken.
  bool cancel_operation_download(std::string_view token, const std::function<void()>& cancel_download);

  const std::filesystem::path& lock_file_path() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace morva
