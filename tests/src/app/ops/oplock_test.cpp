/*
 * Exercises the lock that lets one operation run at a time, within a process and between
 * processes. A successful acquisition returns a token and sets up two things together: a record in
 * memory (kind, phase, claimed, holders) and an flock on a file that other managers can probe. A
 * detached lease has to be claimed through its token before it goes stale, whereas an operation
 * under an OperationGuard belongs to the guard until the guard is destroyed. Ending an operation
 * clears the record, the file lock and the download cancel flags, so the tests look at all three.
 * Time comes from a fake clock, and real child processes play the rival managers.
 */
#include "src/app/ops/oplock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/mac/sys.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/oplock_holder/holder_process.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using namespace std::chrono_literals;
using testing::HolderProcess;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Expected started_unix values and the time part of tokens are computed from this number, so it
// has to match the time at which a new FakeClock starts.
constexpr uint64_t kFakeStart = 1704067200;  // the fake clock's first second

// Member order matters: downloads is built from the two downloaders and lock gets a pointer to
// downloads, so each must be declared after what it uses. Destruction runs in reverse, which takes
// the lock away first.
struct Fixture {
  ScratchDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::filesystem::path path = dir / "data" / "operation.lock";
  morva_win_engine::Downloader downloader;
  morva_mac_engine::MacDownloader mac_downloader;
  Downloads downloads{downloader, mac_downloader};
  OperationLock lock{path, clock, &downloads};

  // A copy of the active record, or none.
  std::optional<ActiveOperation> active() {
    // The record is copied while the hold is alive, and the hold is dropped on return. Callers can
    // therefore compare the copy later, or call the lock again, without still holding its state.
    auto hold = lock.hold();
    return hold.active() ? std::optional(*hold.active()) : std::nullopt;
  }
};

// Gives back the token of a fresh detached lease. ASSERT macros need a function returning void, so
// a failure is recorded with EXPECT and the caller goes on with an empty token.
std::string lease(OperationLock& lock, OperationKind kind = OperationKind::Update) {
  auto token = lock.acquire_operation_lock(kind, OperationLock::Lease::Detached);
  EXPECT_TRUE(token) << (token ? "" : token.error().to_string());
  return token.value_or("");
}

std::string text_of(const OplockError& e) { return e.to_string(); }

// The file keeps its holder lines after release, so its content alone does not tell whether the
// lock is held; that is decided by the flock.
TEST(OperationLock, AcquisitionWritesTheFourHolderLinesAndReleaseLeavesThem) {
  Fixture f;
  const std::string token = lease(f.lock, OperationKind::SetInstallRoot);
  const std::string expected =
      fmt::format("pid={}\nkind=set-install-root\ntoken={}\nstarted_unix={}\n", getpid(), token, kFakeStart);
  EXPECT_EQ(read_file(f.path), expected);
  ASSERT_TRUE(f.lock.end_operation(token));
  EXPECT_EQ(read_file(f.path), expected);

  // A longer earlier content is truncated, not overwritten in place.
  f.clock->advance(5s);
  // "adopt" is 11 characters shorter than "set-install-root", so without truncation the tail of
  // the first record would remain after the new last line.
  const std::string second = lease(f.lock, OperationKind::Adopt);
  EXPECT_EQ(read_file(f.path),
            fmt::format("pid={}\nkind=adopt\ntoken={}\nstarted_unix={}\n", getpid(), second, kFakeStart + 5));
}

// A token has three hexadecimal parts joined by dashes: process id, mixed time and attempt number.
// The attempt number is shared by the OperationLock objects of a process, which the rival below
// shows.
TEST(OperationLock, TokensAreHexPidTimeAndAttemptNumber) {
  Fixture f;
  const std::string first = lease(f.lock);
  ASSERT_TRUE(f.lock.end_operation(first));
  // The fake clock stands still between the two acquisitions, so both tokens agree in their pid
  // and time parts and differ by the attempt number alone.
  const std::string second = lease(f.lock);

  const auto parts = [](const std::string& token) {
    std::vector<std::string> out;
    size_t start = 0;
    // Each pass cuts the piece before the next dash, and the push after the loop adds what follows
    // the last one: "1a-2b-3" gives "1a", "2b" and "3".
    for (size_t dash; (dash = token.find('-', start)) != std::string::npos; start = dash + 1)
      out.push_back(token.substr(start, dash - start));
    out.push_back(token.substr(start));
    return out;
  };
  const auto a = parts(first), b = parts(second);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(a[0], fmt::format("{:x}", getpid()));
  // Nanoseconds of the (fake) acquisition time, low bits mixed with its second.
  EXPECT_EQ(a[1], fmt::format("{:x}", (kFakeStart * 1'000'000'000ull) ^ kFakeStart));
  EXPECT_EQ(std::stoull(b[2], nullptr, 16), std::stoull(a[2], nullptr, 16) + 1);

  // A refused attempt after the busy checks still takes a number.
  ASSERT_TRUE(f.lock.end_operation(second));
  OperationLock rival(f.path);
  const std::string rival_token = lease(rival);
  EXPECT_EQ(f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached).error().kind,
            OplockError::Kind::HeldByOtherProcess);
  ASSERT_TRUE(rival.end_operation(rival_token));
  const std::string third = lease(f.lock);
  // If the rival took number 3, the refused attempt used 4 and this lease gets 5, hence the
  // difference of 2. Counters kept per object would not give this result.
  EXPECT_EQ(std::stoull(parts(third)[2], nullptr, 16), std::stoull(parts(rival_token)[2], nullptr, 16) + 2);
}

// The refusal names the kind that is already running, not the one asked for, and leaves the first
// record in place. Neither a matching kind nor an attached first lease makes a difference.
TEST(OperationLock, SecondAcquisitionInOneProcessFailsWhateverTheKinds) {
  const struct {
    OperationKind first, second;
    OperationLock::Lease first_lease;
  } cases[] = {
      {OperationKind::Update, OperationKind::Update, OperationLock::Lease::Detached},
      {OperationKind::Update, OperationKind::Install, OperationLock::Lease::Attached},
      {OperationKind::Uninstall, OperationKind::Adopt, OperationLock::Lease::Detached},
      {OperationKind::SetInstallRoot, OperationKind::Uninstall, OperationLock::Lease::Attached},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto first = f.lock.acquire_operation_lock(c.first, c.first_lease);
    ASSERT_TRUE(first);
    // Capture starts after the first acquisition, so the line looked for below comes from the
    // refused one.
    LogCapture log;
    auto second = f.lock.acquire_operation_lock(c.second, OperationLock::Lease::Detached);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), OplockError::already_running(c.first));
    EXPECT_EQ(text_of(second.error()), fmt::format("已有操作正在进行（{}），请等待完成后再试", to_string(c.first)));
    EXPECT_TRUE(log.contains(fmt::format("operation lock rejected same process active_kind={} requested_kind={}",
                                         to_string(c.first), to_string(c.second))));
    ASSERT_TRUE(f.active());
    EXPECT_EQ(f.active()->token, *first);
  }
}

// flock belongs to the open file description: a second descriptor of the
// same file conflicts with the first even inside one process (a record lock
// would not, and closing any descriptor would silently drop it).
TEST(OperationLock, ASecondLockOnTheSameFileIsAnotherHolder) {
  Fixture f;
  OperationLock second(f.path);
  const std::string token = lease(f.lock);
  // This object has no active record of its own, so both answers can come only from the flock on
  // the file.
  EXPECT_TRUE(second.probe_lock_file_held_elsewhere());
  EXPECT_TRUE(second.is_operation_busy());
  auto refused = second.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "另一个 Morva 管理器实例正在执行操作，请关闭多余窗口后重试");
  {
    // Opening and closing yet another descriptor does not drop the lock.
    OperationLock passer_by(f.path);
  }
  EXPECT_TRUE(second.probe_lock_file_held_elsewhere());
  EXPECT_EQ(f.active()->token, token);
  EXPECT_FALSE(f.lock.probe_lock_file_held_elsewhere());  // its own lock is nobody else's

  ASSERT_TRUE(f.lock.end_operation(token));
  EXPECT_FALSE(second.probe_lock_file_held_elsewhere());
  EXPECT_FALSE(second.is_operation_busy());
  // The file lock alone stood in the way: once the first object lets go, the object refused
  // earlier can acquire without being rebuilt.
  EXPECT_TRUE(second.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached));
}

TEST(OperationLock, AnotherProcessHoldingTheLockIsSeenWithoutBlockingAndItsDeathFreesIt) {
  Fixture f;
  HolderProcess holder({"hold", f.path.string(), "install"});
  ASSERT_TRUE(holder.started());
  const std::string line = holder.read_line();
  // The helper prints "held " and its token once it has the lock. Reading that line makes the test
  // wait until the lock is really taken, and substr(5) then skips the five characters before the
  // token.
  ASSERT_EQ(line.rfind("held ", 0), 0u) << line;
  const std::string holder_token = line.substr(5);
  EXPECT_NE(holder_token.substr(0, holder_token.find('-')), fmt::format("{:x}", getpid()));

  EXPECT_TRUE(f.lock.probe_lock_file_held_elsewhere());
  EXPECT_TRUE(f.lock.is_operation_busy());
  // Busy takes the file lock into account, while the phase comes from this object's own record.
  // With a foreign holder the lock is therefore busy and Idle at once.
  EXPECT_EQ(f.lock.current_operation_phase(), OperationPhase::Idle);
  auto refused = f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OplockError::Kind::HeldByOtherProcess);
  EXPECT_FALSE(f.active());
  // Read after the refused attempt on purpose: the loser must not truncate or rewrite the lines of
  // the process that holds the lock.
  EXPECT_NE(read_file(f.path).find("token=" + holder_token + "\n"), std::string::npos);

  // SIGKILL leaves the helper no chance to clean up, so it is the kernel that frees the flock when
  // it closes the dead process's descriptor. Waiting for the exit first keeps the next check from
  // running too early.
  holder.kill_hard();
  EXPECT_EQ(holder.wait(), -SIGKILL);
  EXPECT_FALSE(f.lock.is_operation_busy());
  EXPECT_TRUE(f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached));
}

TEST(OperationLock, AnotherProcessReleasingFreesTheLockAndIsRefusedWhileWeHoldIt) {
  Fixture f;
  {
    HolderProcess holder({"hold", f.path.string(), "adopt"});
    ASSERT_EQ(holder.read_line().rfind("held ", 0), 0u);
    // Closing its input tells the helper to release and exit with 0. The wait has to come before
    // the new lease below, or the file could still be locked.
    holder.close_stdin();
    EXPECT_EQ(holder.wait(), 0);
  }
  const std::string token = lease(f.lock);
  HolderProcess second({"hold", f.path.string(), "adopt"});
  EXPECT_EQ(second.read_line(), "refused 另一个 Morva 管理器实例正在执行操作，请关闭多余窗口后重试");
  // Exit status 3 is how the helper reports a refusal, as opposed to 0 after an orderly release.
  EXPECT_EQ(second.wait(), 3);
  EXPECT_EQ(f.active()->token, token);
}

// Each worker repeatedly raises a number in a shared file under the lock. Two workers inside at
// once could read the same value and lose an increment, so the total shows exclusion independently
// of the overlap count the workers report themselves.
TEST(OperationLock, ContendingProcessesNeverOverlapAndLoseNoIncrement) {
  ScratchDir dir;
  const auto lock_path = dir / "operation.lock";
  const auto counter = dir / "counter";
  write_file(counter, "0");
  constexpr int kProcesses = 4, kCycles = 40;
  std::vector<std::unique_ptr<HolderProcess>> workers;
  // All workers are started before any output is read, so that their cycles can compete; waiting
  // inside this loop would run them one after another.
  for (int i = 0; i < kProcesses; ++i)
    workers.push_back(std::make_unique<HolderProcess>(
        std::vector<std::string>{"soak", lock_path.string(), counter.string(), std::to_string(kCycles)}));
  for (auto& w : workers) {
    EXPECT_EQ(w->read_line(), "overlaps=0");
    EXPECT_EQ(w->wait(), 0);
  }
  // Four processes with 40 cycles each have to leave exactly 160.
  EXPECT_EQ(read_file(counter), std::to_string(kProcesses * kCycles));
}

TEST(OperationLock, UnclaimedLeaseGoesStaleAtThreeHundredSecondsForEveryCaller) {
  // Each caller that reclaims, run once at 299 s (lease kept) and once at
  // 300 s (lease dropped).
  using Caller = std::function<void(OperationLock&)>;
  // The calls with token "x" match no active operation and cannot end the lease by themselves.
  // When it disappears at 300 s, its age is the cause, even though the call itself is about a
  // different token.
  const struct {
    const char* name;
    Caller call;
  } callers[] = {
      {"acquire",
       [](OperationLock& l) { (void)l.acquire_operation_lock(OperationKind::Adopt, OperationLock::Lease::Attached); }},
      {"claim with another token", [](OperationLock& l) { (void)l.claim_detached_operation("x", std::nullopt); }},
      {"end with another token", [](OperationLock& l) { (void)l.end_operation("x"); }},
      {"busy check", [](OperationLock& l) { (void)l.is_operation_busy(); }},
      {"reclaim", [](OperationLock& l) { (void)l.reclaim_stale_detached(); }},
  };
  for (const auto& caller : callers) {
    for (const auto age : {299s, 300s}) {
      Fixture f;
      const std::string token = lease(f.lock);
      // Both flags are raised as markers: dropping a stale lease has to lower them, so that a
      // cancel meant for the abandoned operation does not reach the next one, while a kept lease
      // leaves them alone.
      f.downloads.raise_windows_cancel_flag();
      f.downloads.raise_mac_cancel_flag();
      f.clock->advance(age);
      LogCapture log;
      caller.call(f.lock);
      const auto active = f.active();
      if (age == 299s) {
        ASSERT_TRUE(active) << caller.name;
        EXPECT_EQ(active->token, token) << caller.name;
        EXPECT_TRUE(f.downloads.windows_cancel_flag_raised()) << caller.name;
      } else {
        // The acquire caller replaces the stale lease with its own, so a record may exist here,
        // but under a different token. The other callers leave none.
        EXPECT_TRUE(!active || active->token != token) << caller.name;
        EXPECT_TRUE(log.contains("reclaiming stale unclaimed detached operation kind=update age_secs=300"))
            << caller.name;
        EXPECT_FALSE(f.downloads.windows_cancel_flag_raised()) << caller.name;
        EXPECT_FALSE(f.downloads.mac_cancel_flag_raised()) << caller.name;
        // The file lock went with it.
        if (!active) {
          // Checked only when nothing is active, because after the acquire caller the file is
          // rightly locked again by the new operation.
          EXPECT_FALSE(OperationLock(f.path).probe_lock_file_held_elsewhere()) << caller.name;
        }
      }
    }
  }
}

TEST(OperationLock, OnlyUnclaimedLeasesAgeAndABackwardClockCountsAsNoAge) {
  {
    Fixture f;
    const std::string token = lease(f.lock);
    ASSERT_TRUE(f.lock.claim_detached_operation(token, std::nullopt));
    // Far beyond the 300 seconds at which an unclaimed lease is dropped, so surviving this shows
    // that claiming stops the ageing altogether and does not just restart it.
    f.clock->advance(100000s);
    EXPECT_TRUE(f.lock.is_operation_busy());
    EXPECT_EQ(f.active()->token, token);
  }
  {
    Fixture f;
    auto guarded = OperationGuard::acquire(f.lock, OperationKind::Update);
    ASSERT_TRUE(guarded);
    f.clock->advance(100000s);
    EXPECT_TRUE(f.lock.is_operation_busy());
  }
  {
    Fixture f;
    const std::string token = lease(f.lock);
    // The wall clock now stands 1000 seconds before the lease began. An unsigned subtraction would
    // wrap to a huge age and drop a lease that was just taken.
    f.clock->set_system(Clock::Wall::time_point{std::chrono::seconds(kFakeStart - 1000)});
    EXPECT_TRUE(f.lock.is_operation_busy());
    EXPECT_EQ(f.active()->token, token);
  }
}

TEST(OperationLock, ClaimTakesOnlyAnUnclaimedLeaseAndOnlyOnce) {
  Fixture f;
  const std::string token = lease(f.lock);
  LogCapture log;
  ASSERT_TRUE(f.lock.claim_detached_operation(token, std::nullopt));
  EXPECT_TRUE(log.contains("claimed detached operation lease kind=update token_prefix=" + token.substr(0, 8)));
  EXPECT_TRUE(f.active()->claimed);
  // Claiming raises holders from 0 to 1. An operation under a guard stays at 0, as checked further
  // down, so the count tells a claimed lease from a guarded one.
  EXPECT_EQ(f.active()->holders, 1u);

  // A second claim (a double click on a destructive button) is refused and
  // changes nothing, even with a phase.
  auto again = f.lock.claim_detached_operation(token, OperationPhase::Committing);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), OplockError::already_running(OperationKind::Update));
  EXPECT_EQ(f.active()->holders, 1u);
  // The refused claim asked for Committing; the phase must be judged after ownership, or a losing
  // click could still move the running operation.
  EXPECT_EQ(f.active()->phase, OperationPhase::Preparing);

  // An operation run under a guard cannot be claimed through its token
  // (which the interface sees in snapshots).
  Fixture g;
  auto guard = OperationGuard::acquire(g.lock, OperationKind::Install);
  ASSERT_TRUE(guard);
  auto stolen = g.lock.claim_detached_operation(guard->token(), std::nullopt);
  ASSERT_FALSE(stolen);
  EXPECT_EQ(stolen.error().kind, OplockError::Kind::AlreadyRunning);
  EXPECT_EQ(g.active()->holders, 0u);

  // With a phase the claim moves the lease there.
  Fixture h;
  const std::string other = lease(h.lock, OperationKind::Uninstall);
  LogCapture phase_log;
  ASSERT_TRUE(h.lock.claim_detached_operation(other, OperationPhase::Committing));
  EXPECT_EQ(h.lock.current_operation_phase(), OperationPhase::Committing);
  EXPECT_TRUE(phase_log.contains("claimed operation at phase kind=uninstall phase=committing"));

  // A token that is not the active one.
  auto wrong = h.lock.claim_detached_operation(other + "0", std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(text_of(wrong.error()), "操作令牌无效或已过期，请重新发起操作");
}

// The plain end call is meant for a lease nobody has taken up. Once there is a claimant or a
// guard, it must fail and change nothing, because the owner is still working.
TEST(OperationLock, EndOperationGivesBackOnlyAnUnclaimedLease) {
  enum class Owner { Lease, ClaimedLease, Guard };
  const struct {
    Owner owner;
    bool released;
  } cases[] = {{Owner::Lease, true}, {Owner::ClaimedLease, false}, {Owner::Guard, false}};
  for (const auto& c : cases) {
    Fixture f;
    // Declared outside the branch so that the guard lives through the checks, and after the
    // fixture so that it is destroyed before the lock it refers to.
    std::optional<OperationGuard> guard;
    std::string token;
    if (c.owner == Owner::Guard) {
      guard.emplace(std::move(OperationGuard::acquire(f.lock, OperationKind::Update).value()));
      token = guard->token();
    } else {
      token = lease(f.lock);
      if (c.owner == Owner::ClaimedLease) {
        ASSERT_TRUE(f.lock.claim_detached_operation(token, std::nullopt));
      }
    }
    // Moves the phase off its starting value Preparing, so that a refused end which reset the
    // phase would be noticed below.
    ASSERT_TRUE(f.lock.set_operation_phase(token, OperationPhase::Downloading));
    f.downloads.raise_windows_cancel_flag();
    const auto before = f.active();
    auto ended = f.lock.end_operation(token);
    EXPECT_EQ(ended.has_value(), c.released);
    if (c.released) {
      EXPECT_FALSE(f.active());
      EXPECT_FALSE(f.downloads.windows_cancel_flag_raised());
      EXPECT_FALSE(OperationLock(f.path).probe_lock_file_held_elsewhere());
      // The same token a second time is no longer valid.
      EXPECT_EQ(f.lock.end_operation(token).error(), OplockError::invalid_token());
    } else {
      EXPECT_EQ(ended.error(), OplockError::already_running(OperationKind::Update));
      const auto after = f.active();
      ASSERT_TRUE(after);
      EXPECT_EQ(after->holders, before->holders);
      EXPECT_EQ(after->claimed, before->claimed);
      EXPECT_EQ(after->phase, OperationPhase::Downloading);
      // The flag is a pending cancel request for the running operation, so a refused end must not
      // swallow it.
      EXPECT_TRUE(f.downloads.windows_cancel_flag_raised());
      EXPECT_TRUE(OperationLock(f.path).probe_lock_file_held_elsewhere());
    }
  }
}

TEST(OperationLock, EachOwnerEndsOnlyWhatItOwns) {
  Fixture f;
  // The claimed lease ends through its claimant.
  const std::string token = lease(f.lock);
  // The token is valid but the lease has no claimant yet, so the answer is AlreadyRunning and not
  // an invalid token.
  EXPECT_EQ(f.lock.end_claimed_operation(token).error().kind, OplockError::Kind::AlreadyRunning);
  ASSERT_TRUE(f.lock.claim_detached_operation(token, std::nullopt));
  // This call returns nothing to check; that it had no effect shows in the record still being
  // active on the next line.
  f.lock.release_guarded_operation(token);  // not a guard's operation
  ASSERT_TRUE(f.active());
  f.downloads.raise_mac_cancel_flag();
  LogCapture log;
  ASSERT_TRUE(f.lock.end_claimed_operation(token));
  EXPECT_TRUE(log.contains("ended operation lock kind=update token_prefix=" + token.substr(0, 8)));
  EXPECT_FALSE(f.active());
  EXPECT_FALSE(f.downloads.mac_cancel_flag_raised());

  // A guard's operation ends when the guard goes, and the lock is free.
  {
    auto guard = OperationGuard::acquire(f.lock, OperationKind::Adopt);
    ASSERT_TRUE(guard);
    EXPECT_EQ(f.lock.end_claimed_operation(guard->token()).error().kind, OplockError::Kind::AlreadyRunning);
    // Raised inside the scope so that the guard's destructor is what has to lower it, along with
    // freeing the record and the file.
    f.downloads.raise_windows_cancel_flag();
  }
  EXPECT_FALSE(f.active());
  EXPECT_FALSE(f.downloads.windows_cancel_flag_raised());
  EXPECT_FALSE(OperationLock(f.path).probe_lock_file_held_elsewhere());
}

TEST(OperationLock, PhaseChangesAreLoggedOnlyWhenThePhaseMoves) {
  Fixture f;
  const std::string token = lease(f.lock, OperationKind::Install);
  {
    LogCapture log;
    // A new lease is already in Preparing, so this call succeeds without a change and without a
    // log line.
    ASSERT_TRUE(f.lock.set_operation_phase(token, OperationPhase::Preparing));
    EXPECT_TRUE(log.lines().empty());
  }
  LogCapture log;
  ASSERT_TRUE(f.lock.set_operation_phase(token, OperationPhase::Finishing));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(
      log.contains("operation phase kind=install from=preparing to=finishing token_prefix=" + token.substr(0, 8)));
  EXPECT_EQ(f.lock.current_operation_phase(), OperationPhase::Finishing);
  EXPECT_EQ(f.lock.set_operation_phase("nope", OperationPhase::Idle).error(), OplockError::invalid_token());
}

// Verifying and Applying share the text of Preparing, and a missing kind is shown there as
// "operation". In Finishing a missing kind selects a different sentence, which speaks of another
// manager instance. Idle ignores the kind.
TEST(BusyOperationMessage, FollowsThePhaseTable) {
  const struct {
    OperationPhase phase;
    std::optional<OperationKind> kind;
    const char* text;
  } cases[] = {
      {OperationPhase::Idle, OperationKind::Update, "当前没有进行中的操作。"},
      {OperationPhase::Preparing, OperationKind::Update, "正在准备更新（update），关闭将取消本次操作。"},
      {OperationPhase::Verifying, std::nullopt, "正在准备更新（operation），关闭将取消本次操作。"},
      {OperationPhase::Applying, OperationKind::Adopt, "正在准备更新（adopt），关闭将取消本次操作。"},
      {OperationPhase::Downloading, OperationKind::Install, "正在下载（install），关闭将取消或暂停本次操作。"},
      {OperationPhase::Committing, OperationKind::Update,
       "正在执行关键文件替换（update），强行退出可能导致安装不完整。请稍候完成。"},
      {OperationPhase::Finishing, OperationKind::Uninstall, "正在完成安装收尾（uninstall），请稍候完成后再关闭。"},
      {OperationPhase::Finishing, std::nullopt, "另一个管理器实例正在执行操作，请稍候完成后再关闭。"},
  };
  for (const auto& c : cases) EXPECT_EQ(busy_operation_message(c.phase, c.kind), c.text) << to_string(c.phase);
}

TEST(OplockError, DisplayTextsAndTheirInterfaceForm) {
  const struct {
    OplockError error;
    const char* text;
  } cases[] = {
      {OplockError::already_running(OperationKind::SetInstallRoot),
       "已有操作正在进行（set-install-root），请等待完成后再试"},
      {OplockError::held_by_other_process(), "另一个 Morva 管理器实例正在执行操作，请关闭多余窗口后重试"},
      {OplockError::invalid_token(), "操作令牌无效或已过期，请重新发起操作"},
      {OplockError::lock_failed("operation mutex poisoned"), "无法获取操作锁：operation mutex poisoned"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // Whatever the kind of error, the interface gets the same code, operation_busy; the cases can
    // be told apart there by the message, which passes through unchanged.
    const CommandError front = to_frontend_error(operation_lock_error_to_app_error(c.error));
    EXPECT_EQ(front.code, "operation_busy");
    EXPECT_EQ(front.message, c.text);
  }
}

TEST(OperationLock, AHolderFailingMidUpdatePoisonsTheState) {
  Fixture f;
  const std::string token = lease(f.lock);
  ASSERT_TRUE(f.lock.claim_detached_operation(token, std::nullopt));
  try {
    // The hold is destroyed while the exception unwinds, and that marks the state as poisoned: a
    // record that may be half changed must not be trusted by later calls.
    auto hold = f.lock.hold();
    throw std::runtime_error("failed half-way");
  } catch (const std::runtime_error&) {
  }
  const OplockError poisoned = OplockError::lock_failed("operation mutex poisoned");
  EXPECT_EQ(text_of(poisoned), "无法获取操作锁：operation mutex poisoned");
  // From here each changing call gives the same error, even with the right token, so the poison is
  // checked before the token or the owner.
  EXPECT_EQ(f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached).error(), poisoned);
  EXPECT_EQ(f.lock.claim_detached_operation(token, std::nullopt).error(), poisoned);
  EXPECT_EQ(f.lock.end_operation(token).error(), poisoned);
  EXPECT_EQ(f.lock.end_claimed_operation(token).error(), poisoned);
  EXPECT_EQ(f.lock.set_operation_phase(token, OperationPhase::Applying).error(), poisoned);
  EXPECT_EQ(f.lock.update_operation_progress(token, {1, 2, "s"}).error(), poisoned);
  EXPECT_EQ(f.lock.mark_mutation_started(token).error(), poisoned);
  EXPECT_EQ(f.lock.record_operation_completion(token, true).error(), poisoned);
  EXPECT_EQ(f.lock.unlock_lock_file().error(), poisoned);
  EXPECT_EQ(f.lock.reclaim_stale_detached().error(), poisoned);
  // Queries answer empty.
  EXPECT_FALSE(f.lock.is_operation_busy());
  EXPECT_EQ(f.lock.current_operation_phase(), OperationPhase::Idle);
  EXPECT_FALSE(f.lock.get_operation_snapshot());
  EXPECT_FALSE(f.lock.get_paused_operation_snapshot());
  EXPECT_FALSE(f.lock.find_operation_completion(token));
  // The object's own view is empty although it still has the file locked; a second object on the
  // same path, at the end of this test, sees that lock.
  EXPECT_FALSE(f.lock.probe_lock_file_held_elsewhere());
  EXPECT_TRUE(f.lock.hold().unusable());
  // The process keeps its file lock: other managers still see it held.
  EXPECT_TRUE(OperationLock(f.path).probe_lock_file_held_elsewhere());
}

TEST(OperationLock, AnUnusableLockFileFailsEveryAcquisitionWithItsText) {
  ScratchDir dir;
  write_file(dir / "plain-file", "x");
  const struct {
    std::filesystem::path path;
    const char* text;
  } cases[] = {
      // The folder cannot be made: its would-be parent is a file.
      {dir / "plain-file" / "data" / "operation.lock", "Not a directory (os error 20)"},
      // A link planted under the lock file's name is never followed.
      {dir / "link.lock", "Too many levels of symbolic links (os error 40)"},
  };
  // The link points to a name that does not exist. Had the open followed it, the file would have
  // been created there, which the last check of this test rules out. Error number 40 for this case
  // is the Linux value.
  std::filesystem::create_symlink(dir / "victim", dir / "link.lock");
  for (const auto& c : cases) {
    OperationLock lock(c.path);
    auto refused = lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(text_of(refused.error()), fmt::format("无法获取操作锁：{}", c.text));
    // Releasing reports the same stored reason as acquiring, while the two queries below answer
    // false: an unusable file counts as not busy.
    EXPECT_EQ(lock.unlock_lock_file().error(), OplockError::lock_failed(c.text));
    EXPECT_FALSE(lock.is_operation_busy());
    EXPECT_FALSE(lock.probe_lock_file_held_elsewhere());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "victim"));
}

TEST(OperationLock, TheLockFileIsPrivateAndNotInheritedByChildren) {
  ScratchDir dir;
  const auto path = dir / "operation.lock";
  // Declared outside the inner scope so that the child outlives the lock object; otherwise its
  // exit would hide a descriptor it had inherited.
  std::optional<HolderProcess> bystander;
  {
    OperationLock lock(path);
    struct stat st {};
    // The file already exists before any acquisition, since constructing the lock creates it.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached));
    // A child started while the lock is held...
    bystander.emplace(std::vector<std::string>{"hold", (dir / "elsewhere.lock").string(), "update"});
    // Waiting for this line ensures the child is running its own program. An flock lasts as long
    // as any descriptor of the same open file, so an inherited copy would keep the file locked
    // after the parent closed its own.
    ASSERT_EQ(bystander->read_line().rfind("held ", 0), 0u);
  }
  // ...must not keep it alive once this process's descriptor is gone.
  EXPECT_FALSE(OperationLock(path).probe_lock_file_held_elsewhere());
}

// The user id in the name gives each user a separate folder, so managers of different users do not
// meet on one lock file in the shared temporary folder.
std::filesystem::path user_temp_folder(const IsolatedHome& home) {
  return home.temp() / ("morva-app-manager-" + std::to_string(::geteuid()));
}

TEST(OperationLockPath, DataFolderOrTemporaryFallback) {
  IsolatedHome home;
  EXPECT_EQ(default_operation_lock_path(), home.data_dir() / "operation.lock");
  // An invalid smoke configuration leaves no data folder; the fallback lies
  // in this user's own folder of the shared temporary folder.
  home.env().set("JXO_PACKAGED_SMOKE_DATA_DIR", "relative/dir");
  EXPECT_EQ(default_operation_lock_path(), user_temp_folder(home) / "morva-app-manager-operation.lock");

  OperationLock lock(default_operation_lock_path());
  ASSERT_TRUE(lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder with the right mode would not pass for
  // the folder.
  ASSERT_EQ(::lstat(user_temp_folder(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A fallback folder that another local user made first (tests run as root:
// handed to uid 65534), or a link planted in its place, is refused: no
// operation runs, and nothing is written there.
TEST(OperationLockPath, AFallbackFolderOfAnotherUserIsRefused) {
  IsolatedHome home;
  home.env().set("JXO_PACKAGED_SMOKE_DATA_DIR", "relative/dir");
  const std::filesystem::path folder = user_temp_folder(home);
  const std::filesystem::path elsewhere = home.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);

  const struct {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  } cases[] = {
      {"another owner",
       [&] {
         // The ASSERT below leaves just this lambda when it fails, not the test. The chown needs
         // root, and full permissions mean that the owner, not the mode, is the ground for
         // refusal.
         std::filesystem::create_directory(folder);
         std::filesystem::permissions(folder, std::filesystem::perms::all);
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user (uid 65534)"},
      {"a link", [&] { std::filesystem::create_directory_symlink(elsewhere, folder); }, "it is a link"},
  };
  for (const auto& c : cases) {
    c.plant();
    OperationLock lock(default_operation_lock_path());
    auto refused = lock.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(text_of(refused.error()), fmt::format("无法获取操作锁：refusing {}: {}", folder.string(), c.reason))
        << c.name;
    EXPECT_FALSE(lock.is_operation_busy()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder / "morva-app-manager-operation.lock")) << c.name;
    // Makes room for the next case. remove deletes a link and not its target, and it throws on a
    // folder that is not empty, so a stray file would also fail the test here.
    std::filesystem::remove(folder);
  }
  // Nothing was written through the link either.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// Many threads racing through the whole protocol on one lock; run under
// ThreadSanitizer as well. Invariants: at most one owner at a time, one claim
// per lease, nothing left held at the end.
TEST(OplockHammer, AcquireClaimEndSnapshotAndProgressFromManyThreads) {
  Fixture f;
  std::atomic<int> owners{0}, max_owners{0}, claims{0}, double_claims{0};
  std::atomic<bool> stop{false};
  constexpr int kRounds = 300;

  // Counts the owner in and raises the maximum if needed. A failed exchange reloads seen, so the
  // loop ends once the stored maximum is at least now; a plain store could overwrite a higher
  // value from another thread.
  auto note_owner = [&] {
    const int now = ++owners;
    int seen = max_owners.load();
    while (now > seen && !max_owners.compare_exchange_weak(seen, now)) {
    }
  };

  auto worker = [&](int seed) {
    // A fixed seed for each worker makes its choices repeatable, though not the way the threads
    // interleave.
    std::mt19937 rng(seed);
    for (int round = 0; round < kRounds; ++round) {
      if (rng() % 3 == 0) {
        auto guard = OperationGuard::acquire(f.lock, OperationKind::Adopt);
        // Refusal is normal here, since another thread may own the lock; the round is simply
        // skipped.
        if (!guard) continue;
        note_owner();
        (void)f.lock.update_operation_progress(guard->token(), {uint64_t(round), 100, "hammer"});
        // Counted out before the guard is destroyed at the end of this block. The other way round,
        // the next owner could be counted in first and a correct lock would show two owners.
        --owners;
        continue;
      }
      auto token = f.lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached);
      if (!token) continue;
      // Two claimants race for the same lease: exactly one may win.
      std::atomic<int> winners{0};
      // Drawn here and not in the claimant, which runs on two threads at once: the generator is
      // not synchronised, so using it there would be a data race.
      const bool succeed = rng() % 2 == 0;
      auto claimant = [&] {
        auto claim = claim_destructive_operation(f.lock, *token);
        if (!claim) return;
        ++winners;
        note_owner();
        for (uint64_t i = 0; i < 5; ++i) (void)f.lock.update_operation_progress(*token, {i, 5, "hammer"});
        set_guard_phase(*claim, OperationPhase::Applying);
        claim->set_succeeded(succeed);
        // As with the guard above, the count falls while the claim is still held; the claim ends
        // when the lambda returns.
        --owners;
      };
      // The same function runs on a new thread and on this one. The loser finds the lease either
      // claimed or already ended, and both make its claim fail.
      std::thread other(claimant);
      claimant();
      // Joined before winners is read, and before winners and the token, which the other thread
      // uses by reference, go out of scope.
      other.join();
      if (winners.load() == 1) ++claims;
      if (winners.load() > 1) ++double_claims;
      // The fake clock never moves in this test, so a lease left behind would not go stale and
      // would block the rounds that follow.
      if (winners.load() == 0) (void)f.lock.end_operation(*token);  // a lease lost to nobody: give it back
    }
  };

  auto observer = [&] {
    while (!stop.load()) {
      // The snapshot is a copy and may be out of date by the time the calls below use its id, so
      // their results are ignored; what counts is that they are harmless to the owner.
      if (auto snapshot = f.lock.get_operation_snapshot()) {
        (void)json::to_json(*snapshot);
        (void)f.lock.find_operation_completion(snapshot->id);
        // Ending someone else's claimed operation must fail.
        if (snapshot->phase == OperationPhase::Applying) (void)f.lock.end_operation(snapshot->id);
      }
      (void)f.lock.current_operation_phase();
      (void)f.lock.is_operation_busy();
      (void)f.lock.get_paused_operation_snapshot();
    }
  };

  std::vector<std::thread> threads;
  std::thread watch1(observer), watch2(observer);
  for (int i = 0; i < 4; ++i) threads.emplace_back(worker, i + 1);
  for (auto& t : threads) t.join();
  // Set after the workers are joined, so that the observers keep reading for as long as operations
  // are changing.
  stop = true;
  watch1.join();
  watch2.join();

  // Exactly 1 and not just at most 1: a value of 0 would mean that no operation ever ran and the
  // test had shown nothing.
  EXPECT_EQ(max_owners.load(), 1);
  EXPECT_EQ(double_claims.load(), 0);
  EXPECT_GT(claims.load(), 0);
  EXPECT_FALSE(f.active());
  EXPECT_FALSE(f.lock.is_operation_busy());
  // After all the contention the same object can still acquire, so both its record and the file
  // lock were left free.
  EXPECT_TRUE(f.lock.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached));
}

}  // namespace
}  // namespace morva
