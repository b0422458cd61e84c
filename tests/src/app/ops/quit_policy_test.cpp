#include "src/app/ops/quit_policy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/mac/sys.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/settings_store.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/oplock_holder/holder_process.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using namespace std::chrono_literals;
using testing::HolderProcess;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::ScratchDir;

// Shared by the whole program because the override below has no fixture to report to. Each Fixture
// constructor sets it back to 0, so a second fixture built inside one test also wipes the count of
// the first.
std::atomic<int> downloader_cancels{0};

// The engine's downloader, idle, unless a test says a download runs: then
// each cancel request finds it running (and is counted).
struct StandinDownloader final : morva_win_engine::Downloader {
  bool running = false;
  bool cancel_active_download() override {
    // The idle answer comes from the base class, so the "requested=false" log lines checked below
    // show the engine's own reply.
    if (!running) return Downloader::cancel_active_download();
    ++downloader_cancels;
    return true;
  }
};

// Field order matters, since members are built from top to bottom: path needs dir, downloads takes
// both downloaders, and lock takes path, clock and the address of downloads. Destruction runs the
// other way, so the lock goes before the downloads it points to, and the scratch directory goes
// last.
struct Fixture {
  Fixture() { downloader_cancels = 0; }
  ScratchDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::filesystem::path path = dir / "operation.lock";
  StandinDownloader downloader;
  morva_mac_engine::MacDownloader mac_downloader;
  Downloads downloads{downloader, mac_downloader};
  OperationLock lock{path, clock, &downloads};
  std::atomic<bool> quit_approved{false};

  bool flags_raised() const { return downloads.windows_cancel_flag_raised() && downloads.mac_cancel_flag_raised(); }
  // This is not the opposite of flags_raised: if only the Windows flag were up, both helpers would
  // return false. A half-done cancel therefore fails a test whichever outcome it expects.
  bool no_side_effects() const {
    return !downloads.windows_cancel_flag_raised() && !downloads.mac_cancel_flag_raised() && !quit_approved;
  }
};

// Returns the variant type and not a bare QuitBlock, so an expectation compares phase, code, text
// and kind in one step.
QuitDecision block(OperationPhase phase, const char* code, const std::string& reason,
                   std::optional<OperationKind> kind) {
  return QuitBlock{phase, code, reason, kind};
}

TEST(QuitRule, DecidesFromPhaseAndSettingAlone) {
  const std::string committing = "正在执行关键文件替换（update），强行退出可能导致安装不完整。请稍候完成。";
  for (OperationPhase phase : kOperationPhases) {
    for (bool confirm_close : {false, true}) {
      // The answer the setting gives alone: confirm_close true yields Confirm, false yields Allow.
      // Phases that do not block must give this same answer.
      const QuitDecision open = confirm_close ? QuitDecision(QuitConfirm{}) : QuitDecision(QuitAllow{});
      // No operation: the phase does not matter.
      EXPECT_EQ(quit_decision_for_operation(confirm_close, false, phase, OperationKind::Update), open);
      const QuitDecision with_update = quit_decision_for_operation(confirm_close, true, phase, OperationKind::Update);
      // An empty kind stands for an operation whose kind this process cannot name, such as one run
      // by another manager.
      const QuitDecision elsewhere = quit_decision_for_operation(confirm_close, true, phase, std::nullopt);
      if (phase == OperationPhase::Committing) {
        EXPECT_EQ(with_update, block(phase, "committing", committing, OperationKind::Update));
        // Without a kind, a committing operation keeps its code "committing" and only the text
        // changes. The finishing phase differs: there the missing kind also turns the code into
        // "other-process".
        EXPECT_EQ(elsewhere, block(phase, "committing", busy_operation_message(phase, std::nullopt), std::nullopt));
      } else if (phase == OperationPhase::Finishing) {
        EXPECT_EQ(with_update,
                  block(phase, "finishing", "正在完成安装收尾（update），请稍候完成后再关闭。", OperationKind::Update));
        EXPECT_EQ(elsewhere,
                  block(phase, "other-process", "另一个管理器实例正在执行操作，请稍候完成后再关闭。", std::nullopt));
      } else {
        EXPECT_EQ(with_update, open) << to_string(phase);
        EXPECT_EQ(elsewhere, open) << to_string(phase);
      }
    }
  }
}

// The whole policy for an operation this process runs (claimed by a command),
// at every phase, for each setting and with and without an accepted confirm.
TEST(QuitPolicy, DecisionAndSideEffectsAtEveryPhase) {
  for (OperationPhase phase : kOperationPhases) {
    for (bool confirm_close : {false, true}) {
      for (bool accept_confirm : {false, true}) {
        // A new fixture for each combination starts with lowered flags and an unused lock file, so
        // an approval in one round cannot satisfy the next.
        Fixture f;
        const std::string token = *arm_destructive(f.lock, OperationKind::Update);
        // The guard has to live until the end of the round: the phase is set through it, and the
        // snapshot check at the bottom still expects the operation under this token.
        auto guard = claim_destructive_operation(f.lock, token);
        ASSERT_TRUE(guard);
        set_guard_phase(*guard, phase);

        const QuitDecision decision =
            decide_quit_and_cancel_downloads(f.lock, f.downloads, confirm_close, accept_confirm, f.quit_approved);
        const std::string label =
            fmt::format("phase={} confirm_close={} accept={}", to_string(phase), confirm_close, accept_confirm);
        const bool blocked = !phase_is_interruptible(phase);
        EXPECT_EQ(is_block(decision), blocked) << label;
        if (blocked) {
          const auto& b = std::get<QuitBlock>(decision);
          EXPECT_EQ(b.phase, phase) << label;
          EXPECT_EQ(b.reason_code, phase == OperationPhase::Committing ? "committing" : "finishing") << label;
          EXPECT_EQ(b.kind, OperationKind::Update) << label;
        } else {
          // Accepting does not change the returned value. With confirm_close true the decision
          // stays Confirm for either value of accept_confirm; acceptance shows only in the side
          // effects.
          EXPECT_EQ(std::holds_alternative<QuitConfirm>(decision), confirm_close) << label;
        }
        // For example, Downloading with confirm_close true is approved only if accept_confirm is
        // true, while confirm_close false needs no acceptance. In a blocking phase acceptance
        // counts for nothing.
        const bool approved = !blocked && (!confirm_close || accept_confirm);
        if (approved) {
          EXPECT_TRUE(f.flags_raised()) << label;
          EXPECT_TRUE(f.quit_approved) << label;
        } else {
          EXPECT_TRUE(f.no_side_effects()) << label;
        }
        // A command's operation is never taken from it: it stops on the flags.
        EXPECT_EQ(f.lock.get_operation_snapshot()->id, token) << label;
      }
    }
  }
}

TEST(QuitPolicy, ApprovalCancelsDownloadsAndLogsBothRequests) {
  Fixture f;
  const std::string token = *arm_destructive(f.lock, OperationKind::Update);
  auto guard = claim_destructive_operation(f.lock, token);
  set_guard_phase(*guard, OperationPhase::Downloading);
  f.downloader.running = true;
  // Created before the decision, because the cancel requests are logged while it is being made.
  LogCapture log;
  EXPECT_EQ(decide_quit_and_cancel_downloads(f.lock, f.downloads, false, false, f.quit_approved),
            QuitDecision(QuitAllow{}));
  EXPECT_EQ(downloader_cancels, 1);
  EXPECT_TRUE(log.contains("[morva_app_manager_lib::app::mac_update]"));
  EXPECT_TRUE(log.contains("macOS cancel download requested=false"));
  EXPECT_TRUE(log.contains("[morva_app_manager_lib::app::win_update]"));
  EXPECT_TRUE(log.contains("Windows cancel download requested=true"));
  // Both flags go up although only the Windows side had a download to stop: the flags follow the
  // approval, and the logged true or false follows what was found running.
  EXPECT_TRUE(f.flags_raised());
  EXPECT_TRUE(f.quit_approved);
  EXPECT_EQ(f.lock.current_operation_phase(), OperationPhase::Downloading);
}

TEST(QuitPolicy, ApprovalAsksARunningMacosDownloadToStopAndDiscard) {
  Fixture f;
  // A reference into the downloader, so the decision and the checks below work on the same flags.
  auto& mac = f.mac_downloader.flags();
  mac.active = true;
  LogCapture log;
  EXPECT_EQ(decide_quit_and_cancel_downloads(f.lock, f.downloads, false, false, f.quit_approved),
            QuitDecision(QuitAllow{}));
  EXPECT_TRUE(log.contains("macOS cancel download requested=true"));
  EXPECT_TRUE(log.contains("Windows cancel download requested=false"));
  EXPECT_TRUE(mac.discard_partial && mac.interrupt);
  // No real download is running that could lower these, so the test does it.
  mac.active = mac.discard_partial = mac.interrupt = false;
}

TEST(QuitPolicy, NothingRunningWithoutADownloaderAnswersFalse) {
  Fixture f;
  LogCapture log;
  EXPECT_EQ(decide_quit_and_cancel_downloads(f.lock, f.downloads, false, false, f.quit_approved),
            QuitDecision(QuitAllow{}));
  EXPECT_TRUE(log.contains("Windows cancel download requested=false"));
  EXPECT_TRUE(f.flags_raised());
  EXPECT_TRUE(f.quit_approved);

  // A second fixture is needed because the first one is already approved. The two calls on it
  // differ only in accept_confirm: both return Confirm, but just the second raises the flags.
  Fixture g;
  EXPECT_EQ(decide_quit_and_cancel_downloads(g.lock, g.downloads, true, false, g.quit_approved),
            QuitDecision(QuitConfirm{}));
  EXPECT_TRUE(g.no_side_effects());
  EXPECT_EQ(decide_quit_and_cancel_downloads(g.lock, g.downloads, true, true, g.quit_approved),
            QuitDecision(QuitConfirm{}));
  EXPECT_TRUE(g.flags_raised());
  EXPECT_TRUE(g.quit_approved);
}

TEST(QuitPolicy, AnInterfaceLeaseIsDroppedOnlyWhenLeavingIsApproved) {
  const struct {
    // Time between taking the lease and asking to quit. The last two rows have equal settings and
    // differ by one second: at 299 s the lease survives an unaccepted confirm, at 300 s it is
    // gone.
    std::chrono::seconds age;
    bool confirm_close, accept_confirm;
    bool lease_left;
  } cases[] = {
      {10s, true, false, true},    // Confirm, not accepted: nothing happens
      {10s, true, true, false},    // accepted: the lease goes with its file lock
      {10s, false, false, false},  // Allow
      {299s, true, false, true},   // still an operation in "preparing"
      {300s, true, false, false},  // stale: reclaimed before deciding
  };
  for (const auto& c : cases) {
    Fixture f;
    // Only begun, never claimed with its token, so no command is working under this lease. That is
    // why quitting may drop it, unlike the claimed operations above.
    const std::string token = *begin_operation(f.lock, OperationKind::Install);
    f.clock->advance(c.age);
    const QuitDecision decision =
        decide_quit_and_cancel_downloads(f.lock, f.downloads, c.confirm_close, c.accept_confirm, f.quit_approved);
    EXPECT_FALSE(is_block(decision));
    const auto snapshot = f.lock.get_operation_snapshot();
    EXPECT_EQ(snapshot.has_value(), c.lease_left) << c.age.count();
    if (snapshot) {
      EXPECT_EQ(snapshot->phase, OperationPhase::Preparing);
    }
    // A second lock object on the same path looks at the file lock itself. It must agree with the
    // snapshot, or a dropped lease would still shut out other managers.
    EXPECT_EQ(OperationLock(f.path).probe_lock_file_held_elsewhere(), c.lease_left) << c.age.count();
  }
}

TEST(QuitPolicy, AnotherManagerProcessHoldingTheLockBlocksWithoutKind) {
  Fixture f;
  HolderProcess holder({"hold", f.path.string(), "update"});
  // Waits for the child to report that it holds the lock; deciding earlier would race with its
  // start. rfind with position 0 is a prefix test.
  ASSERT_EQ(holder.read_line().rfind("held ", 0), 0u);
  // accept_confirm is true here to show that a confirmation does not override a block.
  const QuitDecision decision = decide_quit_and_cancel_downloads(f.lock, f.downloads, false, true, f.quit_approved);
  // An empty kind leaves the "kind" key out of the JSON entirely, and the phase reads "finishing"
  // although this process has no operation of its own.
  EXPECT_EQ(json::compact(json::write_value(decision)),
            R"({"decision":"block","phase":"finishing","reasonCode":"other-process",)"
            R"("reason":"另一个管理器实例正在执行操作，请稍候完成后再关闭。"})");
  EXPECT_TRUE(f.no_side_effects());

  holder.close_stdin();
  // The exit has to be awaited before the next decision, as the file lock is held until the child
  // lets go of it.
  ASSERT_EQ(holder.wait(), 0);
  EXPECT_EQ(decide_quit_and_cancel_downloads(f.lock, f.downloads, false, false, f.quit_approved),
            QuitDecision(QuitAllow{}));
}

TEST(QuitPolicy, AnUnusableLockStateBlocksAsAnotherManager) {
  Fixture f;
  try {
    // The exception unwinds while the hold is alive, which leaves the lock state unusable for
    // later callers. The policy then answers as if another manager held the lock, so it errs
    // towards staying open.
    auto hold = f.lock.hold();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(decide_quit_and_cancel_downloads(f.lock, f.downloads, false, true, f.quit_approved),
            block(OperationPhase::Finishing, "other-process", "另一个管理器实例正在执行操作，请稍候完成后再关闭。",
                  std::nullopt));
  EXPECT_TRUE(f.no_side_effects());
}

TEST(QuitPolicy, RequestsReadConfirmCloseAfreshAndPassOnceApproved) {
  // Comes before any settings access, so that loading and saving use a scratch home and not the
  // user's own.
  IsolatedHome home;
  Fixture f;
  // No settings file: the default asks for confirmation.
  EXPECT_EQ(decide_quit_with_settings(f.lock, f.downloads, false, f.quit_approved), QuitDecision(QuitConfirm{}));
  AppSettings settings = AppSettings::make_default();
  settings.confirm_close = false;
  ASSERT_TRUE(save_settings(settings));
  EXPECT_EQ(decide_quit_with_settings(f.lock, f.downloads, false, f.quit_approved), QuitDecision(QuitAllow{}));
  ASSERT_TRUE(f.quit_approved);

  // Once approved, even a committing operation no longer holds the exit.
  const std::string token = *arm_destructive(f.lock, OperationKind::Update);
  auto guard = claim_operation_with_token(f.lock, token, OperationPhase::Committing);
  EXPECT_EQ(decide_quit_with_settings(f.lock, f.downloads, false, f.quit_approved), QuitDecision(QuitAllow{}));
  // Taking the approval back while nothing else changes shows that it alone let the committing
  // operation through.
  f.quit_approved = false;
  EXPECT_TRUE(is_block(decide_quit_with_settings(f.lock, f.downloads, false, f.quit_approved)));
}

TEST(QuitDecisionForms, GoldenJsonAndLogForm) {
  const std::string committing = busy_operation_message(OperationPhase::Committing, OperationKind::Update);
  // The expected texts are spelled out even where the decision is built with
  // busy_operation_message, so a change of wording in that function fails here. The last row has
  // quotes in its reason, to check escaping in both forms.
  const struct {
    QuitDecision decision;
    const char* json;
    std::string log;
  } cases[] = {
      {QuitAllow{}, R"({"decision":"allow"})", "Allow"},
      {QuitConfirm{}, R"({"decision":"confirm"})", "Confirm"},
      {block(OperationPhase::Committing, "committing", committing, OperationKind::Update),
       R"({"decision":"block","phase":"committing","reasonCode":"committing",)"
       R"("reason":"正在执行关键文件替换（update），强行退出可能导致安装不完整。请稍候完成。","kind":"update"})",
       "Block { phase: Committing, reason_code: \"committing\", reason: "
       "\"正在执行关键文件替换（update），强行退出可能导致安装不完整。请稍候完成。\", kind: Some(\"update\") }"},
      {block(OperationPhase::Finishing, "finishing", "正在完成安装收尾（set-install-root），请稍候完成后再关闭。",
             OperationKind::SetInstallRoot),
       R"({"decision":"block","phase":"finishing","reasonCode":"finishing",)"
       R"("reason":"正在完成安装收尾（set-install-root），请稍候完成后再关闭。","kind":"set-install-root"})",
       "Block { phase: Finishing, reason_code: \"finishing\", reason: "
       "\"正在完成安装收尾（set-install-root），请稍候完成后再关闭。\", kind: Some(\"set-install-root\") }"},
      {block(OperationPhase::Finishing, "other-process", "say \"wait\"", std::nullopt),
       R"({"decision":"block","phase":"finishing","reasonCode":"other-process","reason":"say \"wait\""})",
       "Block { phase: Finishing, reason_code: \"other-process\", reason: \"say \\\"wait\\\"\", kind: None }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::compact(json::write_value(c.decision)), c.json);
    EXPECT_EQ(quit_decision_log_form(c.decision), c.log);
  }
  EXPECT_EQ(optional_kind_log_form(OperationKind::Adopt), "Some(\"adopt\")");
  // The log form writes an absent kind as None, whereas the JSON form drops the key.
  EXPECT_EQ(optional_kind_log_form(std::nullopt), "None");
}

}  // namespace
}  // namespace morva
