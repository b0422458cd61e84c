// The readiness handshake between the page and the shell, the presentation
// of the main window and the routing of shell events, against the fake
// window and dialogs with a clock that never sleeps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <vector>

#include "src/app/window/readiness.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::LogCapture;
using Calls = std::vector<std::string>;
using Emitted = shell::FakeWindow::Emitted;

// The window calls of one complete restore, in order; a second restore would append the same three
// again.
const Calls kRestored = {"unminimize", "show", "focus"};

// Waits are collected instead of run, and the lock and the app share one fake clock, so a test
// decides when a timeout happens. The isolated home comes first because the lock path is worked
// out after it.
struct ReadinessFixture {
  IsolatedHome home;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  OperationLock lock{default_operation_lock_path(), clock};
  testing::EngineDownloads engine;
  WindowPresence presence{lock, engine.downloads};
  testing::FakeApp app;
  // The readiness waits handed to the blocking pool, run when a test says.
  std::vector<std::function<void()>> waits;

  explicit ReadinessFixture(bool gate_complete = true) {
    app.handle.clock = clock;
    // The stored lambda captures this, so the fixture must stay where it was built and not be
    // moved or copied.
    app.handle.run_blocking = [this](std::function<void()> job) { waits.push_back(std::move(job)); };
    if (gate_complete) presence.complete_webview_gate();
  }

  // One page load, started and finished.
  ReadinessToken load() {
    on_page_load(app.handle, presence, "main", PageLoadEvent::Started);
    on_page_load(app.handle, presence, "main", PageLoadEvent::Finished);
    // Started has just issued a token, so there is one to read, and it is still pending after
    // Finished.
    return *pending_readiness_token(presence.page());
  }
  Expected<void, std::string> ready(const ReadinessToken& t, std::string lang = "en") {
    return frontend_ready(app.handle, presence, std::move(lang), t.generation, t.token);
  }
  Expected<void, std::string> failed(const ReadinessToken& t) {
    return frontend_failed(app.handle, presence, t.generation, t.token);
  }
  // Lets the ten seconds of every started wait pass.
  void let_waits_expire() {
    // The list is emptied before the jobs run, so a job that hands over a new wait adds it for a
    // later call and does not disturb this loop.
    auto due = std::exchange(waits, {});
    for (auto& wait : due) wait();
  }
  // Goes straight to the dispatcher, past the quit policy and the settings, so these tests cover
  // only the routing.
  void quit_request() { dispatch_shell_event(app.handle, presence, confirm_quit_event()); }
  void blocked_request(std::string reason) {
    dispatch_shell_event(app.handle, presence,
                         quit_blocked_event(QuitBlock{OperationPhase::Committing, "committing", std::move(reason),
                                                      OperationKind::Update}));
  }
};

TEST(ReadinessTest, TokensAreFreshVersionFourUuids) {
  // The fixed 4 is the UUID version, and the first digit of the fourth group may be 8, 9, a or b
  // for the standard variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_readiness_token(), b = new_readiness_token();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

TEST(ReadinessTest, PageLoadInjectsTheTokenAndTheFirstReadyShowsTheWindowOnce) {
  ReadinessFixture f;
  LogCapture logs;
  const ReadinessToken t = f.load();
  EXPECT_EQ(t.generation, 1u);
  ASSERT_EQ(f.app.window.scripts().size(), 1u);
  const std::string script = f.app.window.scripts()[0];
  // The page receives its generation and token as one JSON object; it has to send both back with
  // its answer.
  EXPECT_NE(script.find(R"({"generation":1,"token":")" + t.token + "\"}"), std::string::npos) << script;
  EXPECT_NE(script.find("__JXO_FRONTEND_READY__"), std::string::npos);
  EXPECT_NE(script.find("jxo:frontend-readiness"), std::string::npos);
  EXPECT_FALSE(f.app.window.visible()) << "hidden until the interface answers";

  ASSERT_TRUE(f.ready(t, " ZH-Hant "));
  EXPECT_EQ(f.app.window.calls(), kRestored);
  EXPECT_TRUE(f.app.window.visible());
  EXPECT_EQ(f.app.window.title(), "Morva App Manager");
  EXPECT_TRUE(logs.contains("frontend ready lang=zh-TW generation=1 first_ready=true degraded=false"));
  EXPECT_TRUE(logs.contains("main window restored reason=frontend-ready focused=true degraded=false"));

  ASSERT_TRUE(f.ready(t)) << "a second ready of the same page is accepted";
  EXPECT_EQ(f.app.window.calls(), kRestored) << "and does not restore again";
  EXPECT_TRUE(logs.contains("first_ready=false"));

  // The wait was started by the page load and the answer does not cancel it. It still sleeps its
  // ten seconds on the fake clock, then finds the page answered and leaves.
  f.let_waits_expire();
  EXPECT_EQ(f.clock->slept(), std::chrono::seconds(10));
  EXPECT_EQ(f.app.window.calls(), kRestored) << "the wait of an answered page does nothing";
  EXPECT_EQ(f.app.dialogs.open_count(), 0u);
}

TEST(ReadinessTest, AnswersOfAnOlderPageOrWithAnotherTokenAreRefused) {
  ReadinessFixture f;
  LogCapture logs;
  const ReadinessToken first = f.load();
  // The second load replaces the first token, so from here on only generation 2 with its own token
  // counts.
  const ReadinessToken second = f.load();
  ASSERT_EQ(second.generation, 2u);
  EXPECT_NE(first.token, second.token);

  struct Case {
    const char* what;
    uint64_t generation;
    std::string token;
  };
  // Generation and token must both match the current page. The first row has both wrong;
  // generation 2 with the first token and generation 1 with the second token each have one wrong.
  // The comparison is exact, so an added blank is enough to be refused.
  for (const Case& c :
       {Case{"previous page", first.generation, first.token}, Case{"previous token", second.generation, first.token},
        Case{"previous generation", first.generation, second.token}, Case{"empty token", second.generation, ""},
        Case{"token with a blank", second.generation, second.token + " "}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frontend_ready(f.app.handle, f.presence, "pt", c.generation, c.token),
              std::unexpected(std::string("stale frontend readiness token")));
    EXPECT_EQ(frontend_failed(f.app.handle, f.presence, c.generation, c.token),
              std::unexpected(std::string("stale frontend failure token")));
  }
  EXPECT_TRUE(logs.contains("stale frontend ready rejected lang=en generation=1 current_generation=2"));
  EXPECT_TRUE(logs.contains("stale frontend failure rejected generation=1 current_generation=2"));
  EXPECT_TRUE(f.app.window.calls().empty()) << "a refused answer changes nothing";
  EXPECT_FALSE(f.presence.page().copy().ready);
  EXPECT_FALSE(f.presence.page().copy().failed);

  // The first page's wait finds a newer generation and does nothing.
  f.waits.resize(1);
  // Only the first page's wait is left after the resize. The second would fail the current page,
  // because that one has not answered yet.
  f.let_waits_expire();
  EXPECT_FALSE(f.presence.page().copy().failed);
  EXPECT_TRUE(f.ready(second));
}

TEST(ReadinessTest, TheTimeoutFailsThePageAndALateReadyDoesNotLiftIt) {
  ReadinessFixture f;
  LogCapture logs;
  const ReadinessToken t = f.load();
  f.quit_request();  // waits for the interface
  EXPECT_EQ(f.app.dialogs.open_count(), 0u);

  // Running the wait plays the timeout: the page is marked failed, the window is shown, and the
  // queued event moves to a dialog.
  f.let_waits_expire();
  EXPECT_TRUE(logs.contains(
      "frontend readiness timed out after 10s; entering native degraded mode generation=1 activation_pending=false "
      "native_event_pending=true"));
  EXPECT_TRUE(logs.contains("main window restored reason=frontend-ready-timeout"));
  ASSERT_EQ(f.app.dialogs.open_count(), 1u) << "the waiting quit request becomes the native confirm dialog";
  EXPECT_EQ(f.app.dialogs.shown()[0].accept_label, "Quit / 退出");

  f.app.window.clear();
  // The call succeeds because the token is still the current one, but a failed page stays failed
  // until the next load.
  ASSERT_TRUE(f.ready(t));
  EXPECT_TRUE(logs.contains("first_ready=false degraded=true"));
  EXPECT_TRUE(f.app.window.calls().empty()) << "not restored again";
  EXPECT_FALSE(f.presence.page().copy().ready);

  // Further events keep going to the native fallback, one dialog at a time.
  f.blocked_request("the update is committing");
  // Still the one dialog of the quit request: the new event waits behind it.
  EXPECT_EQ(f.app.dialogs.open_count(), 1u);
  // Closing a dialog, here with a no, is what lets the next waiting event open its own.
  ASSERT_TRUE(f.app.dialogs.answer(false));
  ASSERT_EQ(f.app.dialogs.open_count(), 1u) << "the waiting notice follows when the dialog closed";
  EXPECT_EQ(f.app.dialogs.shown()[1].message,
            "Morva App Manager must stay open until the protected step finishes.\nthe update is committing\n\n"
            "受保护步骤完成前，Morva App Manager 必须保持打开。");
  EXPECT_TRUE(f.app.window.emitted().empty());
}

TEST(ReadinessTest, EventsWaitWhileLoadingOnePerKindAndGoOutOnReady) {
  ReadinessFixture f;
  LogCapture logs;
  const ReadinessToken t = f.load();
  f.quit_request();
  // This payload is overwritten by the later one of the same kind, which is why only "newer" shows
  // up below.
  f.blocked_request("older");
  f.quit_request();  // replaces the first
  f.blocked_request("newer");
  EXPECT_TRUE(logs.contains("shell event queued kind=confirm-quit pending=1 frontend_ready=false"));
  EXPECT_TRUE(logs.contains("shell event queued kind=quit-blocked pending=2 frontend_ready=false"));
  EXPECT_TRUE(logs.contains("main window requested user attention reason=shell-event-queued"));
  EXPECT_TRUE(f.app.window.emitted().empty());

  ASSERT_TRUE(f.ready(t));
  const std::vector<Emitted> emitted = f.app.window.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], (Emitted{"app://confirm-quit", "null"}));
  EXPECT_EQ(emitted[1].event, "app://quit-blocked");
  EXPECT_EQ(emitted[1].payload,
            R"({"decision":"block","phase":"committing","reasonCode":"committing","reason":"newer","kind":"update"})");
  // Four requests went in and two events come out, one for each kind.
  EXPECT_TRUE(logs.contains("pending_events=2"));

  f.quit_request();
  EXPECT_EQ(f.app.window.emitted().size(), 3u) << "a ready interface gets events at once";
}

TEST(ReadinessTest, FailedAfterReadySendsLaterEventsToTheNativeFallback) {
  ReadinessFixture f;
  LogCapture logs;
  const ReadinessToken t = f.load();
  ASSERT_TRUE(f.ready(t));
  // A ready page may still fail later with the same token; the failure outranks the earlier ready
  // when events are routed.
  ASSERT_TRUE(f.failed(t));
  EXPECT_TRUE(
      logs.contains("frontend root failed; native shell fallback enabled generation=1 activation_pending=false "
                    "native_event_pending=false"));
  ASSERT_TRUE(f.failed(t)) << "a second failure is accepted";
  f.quit_request();
  EXPECT_TRUE(f.app.window.emitted().empty());
  EXPECT_EQ(f.app.dialogs.open_count(), 1u);
  EXPECT_TRUE(logs.contains("shell event using native fallback kind=confirm-quit"));
  EXPECT_TRUE(logs.contains("main window restored reason=native-shell-fallback"));

  // A reload starts over: the next ready is a first ready again.
  f.app.window.clear();
  const ReadinessToken next = f.load();
  ASSERT_TRUE(f.ready(next));
  // The call list was cleared before the reload, so one full restore here proves that the
  // first-ready state began anew with the load.
  EXPECT_EQ(f.app.window.calls(), kRestored);
}

TEST(ReadinessTest, AnActivationWhileLoadingIsReplayedByTheAnswer) {
  {
    ReadinessFixture f;
    LogCapture logs;
    const ReadinessToken t = f.load();
    // True says that the activation was noted for later, to be replayed once the page answers or
    // times out.
    EXPECT_TRUE(note_activation(f.presence.page()));
    ASSERT_TRUE(f.ready(t));
    EXPECT_TRUE(logs.contains("activation_pending=true"));
    EXPECT_TRUE(logs.contains("main window restored reason=frontend-ready-single-instance"));
    EXPECT_FALSE(note_activation(f.presence.page())) << "a ready interface takes an activation at once";
  }
  {
    ReadinessFixture f;
    LogCapture logs;
    const ReadinessToken t = f.load();
    note_activation(f.presence.page());
    ASSERT_TRUE(f.failed(t));
    // The trailing blank matters: without it this text would also match the line with the longer
    // reason below.
    EXPECT_TRUE(logs.contains("main window restored reason=frontend-root-failed "));
    EXPECT_TRUE(logs.contains("main window restored reason=frontend-root-failed-single-instance"));
    // Two complete restores of three calls each: one for the failure, one for the replayed
    // activation.
    EXPECT_EQ(f.app.window.calls().size(), 6u);
  }
  {
    ReadinessFixture f;
    LogCapture logs;
    f.load();
    note_activation(f.presence.page());
    // A timeout answers in place of the page, so the held activation is replayed here as well.
    f.let_waits_expire();
    EXPECT_TRUE(logs.contains("main window restored reason=frontend-ready-timeout-single-instance"));
  }
}

TEST(ReadinessTest, PresentationWaitsForTheGateAndAsksForAttentionWhenDegraded) {
  ReadinessFixture f(/*gate_complete=*/false);
  LogCapture logs;
  const ReadinessToken t = f.load();
  ASSERT_TRUE(f.ready(t));
  EXPECT_TRUE(logs.contains("main window restore deferred reason=frontend-ready WebView2 safety gate incomplete"));
  EXPECT_TRUE(f.app.window.calls().empty());

  f.presence.complete_webview_gate();
  f.app.window.fail_step("show");
  f.app.window.set_focus_takes(false);
  // Completing the gate shows nothing by itself; the restore has to be asked for.
  restore_main_window(f.app.handle, f.presence, "webview-safety-gate");
  // The refused show does not stop the focus step, which is recorded even though focus is not
  // taken. The restore then counts as degraded and ends with an attention request.
  EXPECT_EQ(f.app.window.calls(), (Calls{"unminimize", "show", "focus", "attention"}))
      << "every step is tried, and attention asked for";
  EXPECT_TRUE(logs.contains("main window restore step failed reason=webview-safety-gate step=show error=show refused"));
  EXPECT_TRUE(logs.contains("main window restored reason=webview-safety-gate focused=false degraded=true"));

  AppHandle windowless;
  restore_main_window(windowless, f.presence, "single-instance");
  EXPECT_TRUE(logs.contains("main window restore failed reason=single-instance error=window-missing"));
}

TEST(ReadinessTest, OtherWebViewsAndAFinishWithoutStartAreIgnored) {
  ReadinessFixture f;
  LogCapture logs;
  on_page_load(f.app.handle, f.presence, "splash", PageLoadEvent::Started);
  // Generation 0 means no page of the main window has been started yet; its first start makes it
  // 1.
  EXPECT_EQ(f.presence.page().copy().generation, 0u);
  on_page_load(f.app.handle, f.presence, "main", PageLoadEvent::Finished);
  EXPECT_TRUE(logs.contains("frontend page finished without a readiness token"));
  EXPECT_TRUE(f.waits.empty());

  f.app.window.fail_step("eval");
  on_page_load(f.app.handle, f.presence, "main", PageLoadEvent::Started);
  on_page_load(f.app.handle, f.presence, "main", PageLoadEvent::Finished);
  EXPECT_TRUE(logs.contains("frontend readiness token injection failed generation=1 error=eval refused"));
  // The page did not get its token and cannot answer, so this wait is what makes the window
  // appear.
  f.let_waits_expire();
  EXPECT_TRUE(f.presence.page().copy().failed) << "the wait still runs and shows the window";
  EXPECT_TRUE(f.app.window.visible());
}

TEST(ReadinessTest, LanguagesAreNormalisedForTheLog) {
  // Chinese needs a script or region to be recognised and Portuguese its Brazilian region; bare zh
  // and pt fall back to en, like unknown and empty languages.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-cn", "zh-CN"}, {" ZH-Hans", "zh-CN"}, {"zh-Hant ", "zh-TW"}, {"zh-TW", "zh-TW"},
      {"PT-br", "pt-BR"}, {"ja", "ja"},          {"KO", "ko"},          {"ar", "ar"},
      {"pt", "en"},       {"zh", "en"},          {"en-US", "en"},       {"", "en"},
      {"fr-FR", "en"}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_frontend_lang(given), expected) << given;
}

}  // namespace
}  // namespace morva
