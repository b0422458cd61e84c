// The quit flow: close requests, menu items, exit requests, confirm_quit and
// the native dialogs, against the fake window and dialogs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/app/ops/operation.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/window/quit_flow.hpp"
#include "src/app/window/readiness.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::LogCapture;
using Emitted = shell::FakeWindow::Emitted;

// Members are built in declaration order, and that order matters: the isolated home must exist
// before the default lock path is worked out, and presence is given the lock and the downloads, so
// both come before it.
struct QuitFixture {
  IsolatedHome home;
  OperationLock lock{default_operation_lock_path()};
  testing::EngineDownloads engine;
  WindowPresence presence{lock, engine.downloads};
  testing::FakeApp app;

  // With the gate incomplete the main window is not restored, so the fixture completes it up front
  // and these tests deal with quitting alone.
  QuitFixture() { presence.complete_webview_gate(); }

  // Loads the stored settings and changes one field, so the others keep their values. A failed
  // assertion ends only this helper, not the test that called it.
  void set_confirm_close(bool value) {
    AppSettings settings = load_settings().settings;
    settings.confirm_close = value;
    ASSERT_TRUE(save_settings(settings));
  }
  // A page that answered ready.
  void interface_ready() {
    on_page_load(app.handle, presence, "main", PageLoadEvent::Started);
    // Starting a load is enough to issue a token; the answer must carry this page's generation and
    // token or it is refused as stale.
    const ReadinessToken t = *pending_readiness_token(presence.page());
    ASSERT_TRUE(frontend_ready(app.handle, presence, "en", t.generation, t.token));
    // Drops what the handshake itself did to the window, so a test sees just the calls and events
    // it causes.
    app.window.clear();
  }
  // The same handshake answered with a failure: from here on shell events become native dialogs
  // instead of events to the page.
  void interface_failed() {
    on_page_load(app.handle, presence, "main", PageLoadEvent::Started);
    const ReadinessToken t = *pending_readiness_token(presence.page());
    ASSERT_TRUE(frontend_failed(app.handle, presence, t.generation, t.token));
    app.window.clear();
  }
  // An update of a command (not an interface lease) that has reached `phase`.
  std::string update_in(OperationPhase phase) {
    auto token = lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
    EXPECT_TRUE(token);
    EXPECT_TRUE(lock.set_operation_phase(*token, phase));
    // Returning does not end the operation: the token is plain text, so the lock stays in this
    // phase for the rest of the test even if the caller drops the token.
    return *token;
  }
};

TEST(QuitFlowTest, WithoutConfirmationTheCloseExitsWithZero) {
  QuitFixture f;
  f.set_confirm_close(false);
  f.interface_ready();
  // True lets the close go on, false prevents it. Here the handler also approves the quit and asks
  // the process to exit, without an event to the page.
  EXPECT_TRUE(on_close_requested(f.app.handle, f.presence, "main"));
  EXPECT_EQ(f.app.process.codes(), std::vector<int>{0});
  EXPECT_TRUE(f.app.window.emitted().empty());
  EXPECT_TRUE(f.presence.quit_approved());

  LogCapture logs;
  // The exit request passes because the quit was approved before it; the protected-step test below
  // shows one held back without approval.
  EXPECT_TRUE(on_exit_requested(f.app.handle, f.presence)) << "the approved exit is let through";
  EXPECT_TRUE(logs.contains("application exit requested"));
}

TEST(QuitFlowTest, TheInterfaceConfirmsAndConfirmQuitLeaves) {
  QuitFixture f;
  // The close setting is left at its default here, and the outcome shows that the default is to
  // ask.
  f.interface_ready();
  EXPECT_FALSE(on_close_requested(f.app.handle, f.presence, "main")) << "the close is prevented";
  EXPECT_EQ(f.app.window.emitted(), (std::vector<Emitted>{{"app://confirm-quit", "null"}}));
  EXPECT_TRUE(f.app.process.codes().empty());
  EXPECT_FALSE(f.presence.quit_approved()) << "nothing is cancelled before the answer";

  ASSERT_TRUE(confirm_quit(f.app.handle, f.presence));
  EXPECT_EQ(f.app.process.codes(), std::vector<int>{0});
  EXPECT_TRUE(f.presence.quit_approved());
  EXPECT_TRUE(on_exit_requested(f.app.handle, f.presence));
}

TEST(QuitFlowTest, ConfirmQuitDuringAProtectedStepIsRefusedWithTheBlockedEvent) {
  QuitFixture f;
  // Confirmation is switched off to show that a protected step blocks the quit regardless of that
  // setting.
  f.set_confirm_close(false);
  f.interface_ready();
  f.update_in(OperationPhase::Finishing);
  LogCapture logs;
  const auto refused = confirm_quit(f.app.handle, f.presence);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AppError::Kind::OperationBusy);
  EXPECT_EQ(refused.error().message, busy_operation_message(OperationPhase::Finishing, OperationKind::Update));
  ASSERT_EQ(f.app.window.emitted().size(), 1u);
  EXPECT_EQ(f.app.window.emitted()[0].event, "app://quit-blocked");
  EXPECT_NE(f.app.window.emitted()[0].payload.find(R"("reasonCode":"finishing")"), std::string::npos);
  EXPECT_TRUE(logs.contains("confirm_quit blocked phase=finishing reason_code=finishing kind=Some(\"update\")"));
  EXPECT_TRUE(f.app.process.codes().empty());
  EXPECT_FALSE(f.presence.quit_approved());

  // The menu's quit is blocked the same way, and the application stays.
  on_menu_event(f.app.handle, f.presence, "jxo-quit");
  // The count goes from one to two: each refused attempt sends its own blocked event, with no
  // merging once the page is ready.
  EXPECT_EQ(f.app.window.emitted().size(), 2u);
  EXPECT_TRUE(logs.contains("quit blocked phase=finishing reason_code=finishing"));
  // Without an approved quit the exit request is held back too, so the protected step is not cut
  // short by that route either.
  EXPECT_FALSE(on_exit_requested(f.app.handle, f.presence));
  EXPECT_TRUE(f.app.process.codes().empty());
}

TEST(QuitFlowTest, TwoClosesWhileLoadingQueueOneConfirmation) {
  QuitFixture f;
  on_page_load(f.app.handle, f.presence, "main", PageLoadEvent::Started);
  EXPECT_FALSE(on_close_requested(f.app.handle, f.presence, "main"));
  EXPECT_FALSE(on_close_requested(f.app.handle, f.presence, "main"));
  // The queue keeps one event per kind, so the second close leaves a single question for the page
  // to show when it answers ready.
  EXPECT_EQ(f.presence.page().copy().queued, std::vector<ShellEvent>{confirm_quit_event()});
  const ReadinessToken t = *pending_readiness_token(f.presence.page());
  ASSERT_TRUE(frontend_ready(f.app.handle, f.presence, "en", t.generation, t.token));
  EXPECT_EQ(f.app.window.emitted(), (std::vector<Emitted>{{"app://confirm-quit", "null"}}));
}

TEST(QuitFlowTest, NativeConfirmationRefusedKeepsTheApplicationOpen) {
  QuitFixture f;
  f.interface_failed();
  LogCapture logs;
  on_menu_event(f.app.handle, f.presence, "jxo-quit");
  ASSERT_EQ(f.app.dialogs.open_count(), 1u);
  const shell::MessageDialog dialog = f.app.dialogs.shown()[0];
  EXPECT_EQ(dialog.title, "Morva App Manager");
  EXPECT_EQ(dialog.message,
            "The interface is not responding. Quit Morva App Manager safely?\n\n"
            "界面没有响应。是否安全退出 Morva App Manager？");
  EXPECT_EQ(dialog.cancel_label, "Keep Open / 保持打开");
  EXPECT_TRUE(dialog.attach_to_main);

  ASSERT_TRUE(f.app.dialogs.answer(false));
  EXPECT_TRUE(logs.contains("native quit confirmation cancelled"));
  EXPECT_TRUE(f.app.process.codes().empty());
  EXPECT_FALSE(f.presence.quit_approved());
  // The flag marks an event that is out in a native dialog. If a refusal left it set, later events
  // would keep waiting behind a dialog that is gone.
  EXPECT_FALSE(f.presence.page().copy().handed_out) << "the next event may use the dialog";
}

// Two blocks, each with a fresh fixture, because the first ends with an approved quit that would
// carry over.
TEST(QuitFlowTest, NativeConfirmationAcceptedLeavesUnlessTheRecheckBlocks) {
  {
    QuitFixture f;
    f.interface_failed();
    on_close_requested(f.app.handle, f.presence, "main");
    LogCapture logs;
    ASSERT_TRUE(f.app.dialogs.answer(true));
    EXPECT_TRUE(logs.contains("native quit confirmation accepted"));
    EXPECT_EQ(f.app.process.codes(), std::vector<int>{0});
    EXPECT_TRUE(f.presence.quit_approved());
  }
  {
    QuitFixture f;
    f.interface_failed();
    on_close_requested(f.app.handle, f.presence, "main");
    // The update reaches its committing step while the dialog is open.
    f.update_in(OperationPhase::Committing);
    LogCapture logs;
    // Yes does not exit directly: the quit policy is worked out again at the moment of the answer,
    // so a step that became protected meanwhile still wins.
    ASSERT_TRUE(f.app.dialogs.answer(true));
    EXPECT_TRUE(logs.contains("native quit confirmation recheck blocked policy=Block {"));
    EXPECT_TRUE(f.app.process.codes().empty());
    ASSERT_EQ(f.app.dialogs.open_count(), 1u) << "the blocked notice follows";
    // The list of shown dialogs keeps the answered ones, so the notice is entry 1 although only
    // one dialog is open.
    const shell::MessageDialog notice = f.app.dialogs.shown()[1];
    EXPECT_EQ(notice.accept_label, "OK / 知道了");
    EXPECT_FALSE(notice.cancel_label);
    EXPECT_NE(notice.message.find(busy_operation_message(OperationPhase::Committing, OperationKind::Update)),
              std::string::npos);
    ASSERT_TRUE(f.app.dialogs.answer(true));
    EXPECT_TRUE(f.app.process.codes().empty()) << "any answer to the notice only closes it";
  }
}

TEST(QuitFlowTest, MenuItemsActOnTheMainWindow) {
  QuitFixture f;
  f.interface_ready();
  LogCapture logs;
  on_menu_event(f.app.handle, f.presence, "jxo-minimize");
  on_menu_event(f.app.handle, f.presence, "jxo-close");
  on_menu_event(f.app.handle, f.presence, "jxo-other");
  // The close item asks the window to close and does not exit by itself, and the unknown id leaves
  // no call at all.
  EXPECT_EQ(f.app.window.calls(), (std::vector<std::string>{"minimize", "close"}));

  f.app.window.fail_step("minimize");
  on_menu_event(f.app.handle, f.presence, "jxo-minimize");
  EXPECT_TRUE(logs.contains("menu minimize failed error=minimize refused"));
  EXPECT_TRUE(logs.contains("main window requested user attention reason=menu-minimize-failed"));

  AppHandle windowless;
  on_menu_event(windowless, f.presence, "jxo-close");
  EXPECT_TRUE(logs.contains("menu close failed error=window-missing"));
}

// A restart asks nobody (the user asked for it), whatever confirmClose says;
// only a protected step refuses it, with the step's reason, and then nothing
// at all happens.
TEST(QuitFlowTest, ARestartIsAnApprovedQuitThatOnlyAProtectedStepRefuses) {
  enum class Running { Nothing, Downloading, Committing, Finishing, OtherProcess };
  const struct {
    const char* what;
    bool confirm_close;
    Running running;
    // Empty means the restart must go ahead; otherwise this is the exact message of the refusal.
    std::optional<std::string> refusal;
  } cases[] = {
      {"nothing, confirmClose on", true, Running::Nothing, std::nullopt},
      {"nothing, confirmClose off", false, Running::Nothing, std::nullopt},
      {"an update downloading", true, Running::Downloading, std::nullopt},
      {"an update committing", true, Running::Committing,
       busy_operation_message(OperationPhase::Committing, OperationKind::Update)},
      {"an update finishing", false, Running::Finishing,
       busy_operation_message(OperationPhase::Finishing, OperationKind::Update)},
      {"another manager's operation", true, Running::OtherProcess,
       busy_operation_message(OperationPhase::Finishing, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuitFixture f;
    f.set_confirm_close(c.confirm_close);
    f.interface_ready();
    // Both live outside the switch so that the other lock is still held when the restart is tried.
    // They are destroyed in reverse order, the guard before the lock it was acquired from.
    std::optional<OperationLock> other;
    std::optional<OperationGuard> other_guard;
    switch (c.running) {
      case Running::Nothing: break;
      // Downloading is not a protected phase, so a running update does not stop the restart by
      // itself.
      case Running::Downloading: f.update_in(OperationPhase::Downloading); break;
      case Running::Committing: f.update_in(OperationPhase::Committing); break;
      case Running::Finishing: f.update_in(OperationPhase::Finishing); break;
      case Running::OtherProcess:
        // A second OperationLock on the same path plays the other manager. Its Install kind does
        // not reach the refusal: the expected message is built for the finishing phase with no
        // kind.
        other.emplace(default_operation_lock_path());
        other_guard.emplace(*OperationGuard::acquire(*other, OperationKind::Install));
        break;
    }
    LogCapture logs;
    const auto restarted = restart_application(f.app.handle, f.presence);
    EXPECT_TRUE(logs.contains("process restart requested"));
    EXPECT_TRUE(f.app.window.emitted().empty()) << "no confirmation is asked for";
    EXPECT_TRUE(f.app.process.codes().empty());
    if (!c.refusal) {
      // The streamed error is evaluated only when the check fails, so a successful result is not
      // asked for its error.
      EXPECT_TRUE(restarted) << restarted.error().to_string();
      EXPECT_EQ(f.app.process.restarts(), 1);
      EXPECT_TRUE(f.presence.quit_approved());
      EXPECT_TRUE(on_exit_requested(f.app.handle, f.presence)) << "the restart's exit is let through";
    } else {
      ASSERT_FALSE(restarted);
      const CommandError error = to_frontend_error(restarted.error());
      EXPECT_EQ(error.code, "operation_busy");
      EXPECT_EQ(error.message, *c.refusal);
      EXPECT_EQ(f.app.process.restarts(), 0);
      EXPECT_FALSE(f.presence.quit_approved());
      EXPECT_TRUE(logs.contains("process restart blocked phase="));
    }
  }
}

TEST(QuitFlowTest, AnEventThatCannotBeEmittedAsksForAttention) {
  QuitFixture f;
  f.interface_ready();
  f.app.window.fail_step("emit");
  LogCapture logs;
  // A failed emit must not turn into a silent quit: the page got no question to show, so the shell
  // keeps the window and asks for attention instead.
  EXPECT_FALSE(on_close_requested(f.app.handle, f.presence, "main")) << "the close stays prevented";
  EXPECT_TRUE(logs.contains("shell event emit failed kind=confirm-quit error=emit refused"));
  EXPECT_TRUE(logs.contains("main window requested user attention reason=shell-event-emit-failed"));
}

}  // namespace
}  // namespace morva
