// The theme session's operations over a stand-in daemon that echoes what it
// is sent into its status: one daemon while it listens, a new one once it
// has gone, the stop that keeps both ends, the snapshot, and the wait for
// the daemon's confirmation.
#include "src/app/theme/theme_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tests/support/async_runner.hpp"
#include "tests/support/eventually.hpp"

namespace morva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using morva_engine::LatestWait;
using morva_theme_engine::StatusSender;
using morva_theme_engine::ThemeReceiver;

// What the stand-in daemons saw, shared with the test.
struct Daemons {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  // Published with each folder: {running, 9345, the folder's name, ...}.
  uint64_t connected = 1;
  std::optional<std::string> error;
  // A daemon that ends at once, dropping its receiver.
  bool quit_at_once = false;
};

asio::awaitable<void> stand_in(std::shared_ptr<Daemons> daemons, ThemeReceiver themes, StatusSender status) {
  ++daemons->started;
  if (daemons->quit_at_once) {
    ++daemons->ended;
    co_return;
  }
  while (co_await themes.changed() == LatestWait::Changed) {
    const auto folder = themes.take();
    DaemonStatus published{true, 9345, std::nullopt, std::nullopt, 0, daemons->error};
    if (folder) {
      published.themeId = folder->filename().string();
      published.connectedTargets = daemons->connected;
    }
    (void)status.send(published);
  }
  ++daemons->ended;
}

ThemeDaemonStarter starter_of(std::shared_ptr<Daemons> daemons) {
  return [daemons](asio::any_io_executor executor, ThemeReceiver themes, StatusSender status) {
    asio::co_spawn(executor, stand_in(daemons, std::move(themes), std::move(status)), asio::detached);
  };
}

class ThemeSessionOps : public ::testing::Test {
 protected:
  // The runner outlives the session, whose channel ends wake the daemons.
  testing::AsyncRunner runner_;
  std::shared_ptr<Daemons> daemons_ = std::make_shared<Daemons>();
  SharedThemeSession session_{starter_of(daemons_), ThemeSessionTimings{5ms}};

  std::optional<DaemonStatus> snapshot() { return runner_.run(session_.snapshot()); }
  // Whether the daemon's channel took the folder.
  bool show(const std::string& folder) {
    return runner_.run([&]() -> asio::awaitable<bool> {
      const ThemeSender sender = co_await session_.daemon_handle();
      co_return sender.send(std::filesystem::path("/themes") / folder);
    }());
  }
  std::optional<std::string> shown() {
    const auto status = snapshot();
    return status ? status->themeId : std::optional<std::string>("<no status>");
  }
};

TEST_F(ThemeSessionOps, AnEmptySessionHasNoStatusAndStopsWithoutADaemon) {
  EXPECT_EQ(snapshot(), std::nullopt);
  runner_.run(session_.stop());
  EXPECT_EQ(snapshot(), std::nullopt);
  EXPECT_EQ(daemons_->started, 0);
}

TEST_F(ThemeSessionOps, OneDaemonServesWhileItListens) {
  ASSERT_TRUE(show("dusk"));
  ASSERT_TRUE(testing::eventually([&] { return shown() == "dusk"; }));
  ASSERT_TRUE(show("dawn"));
  ASSERT_TRUE(testing::eventually([&] { return shown() == "dawn"; }));
  EXPECT_EQ(daemons_->started, 1);
  // The handle is a copy of the session's sender: the same channel.
  runner_.run([&]() -> asio::awaitable<void> {
    const ThemeSender first = co_await session_.daemon_handle();
    const ThemeSender second = co_await session_.daemon_handle();
    EXPECT_EQ(first.current(), second.current());
    EXPECT_EQ(first.current(), std::filesystem::path("/themes/dawn"));
  }());
  EXPECT_EQ(daemons_->started, 1);
}

TEST_F(ThemeSessionOps, StopSendsNoThemeAndKeepsTheSenderAndTheStatus) {
  show("dusk");
  ASSERT_TRUE(testing::eventually([&] { return shown() == "dusk"; }));
  runner_.run(session_.stop());
  // The daemon got the empty value; its status is still reported.
  ASSERT_TRUE(testing::eventually([&] { return snapshot() && !snapshot()->themeId; }));
  EXPECT_TRUE(snapshot()->running);
  runner_.run([&]() -> asio::awaitable<void> {
    auto held = co_await session_.lock();
    EXPECT_TRUE(held.session.theme_sender.has_value());
    EXPECT_TRUE(held.session.status_receiver.has_value());
    EXPECT_EQ(held.session.theme_sender->current(), std::nullopt);
  }());
  EXPECT_EQ(daemons_->started, 1);
}

TEST_F(ThemeSessionOps, ADaemonThatEndedIsReplacedAndItsStatusGoes) {
  daemons_->quit_at_once = true;
  show("dusk");
  ASSERT_TRUE(testing::eventually([&] { return daemons_->ended == 1; }));
  EXPECT_EQ(snapshot(), DaemonStatus{}) << "the first daemon published nothing";
  daemons_->quit_at_once = false;
  EXPECT_TRUE(show("dawn"));
  EXPECT_EQ(daemons_->started, 2);
  ASSERT_TRUE(testing::eventually([&] { return shown() == "dawn"; }));
}

TEST_F(ThemeSessionOps, AReplacedChannelClosesAndItsDaemonEnds) {
  show("dusk");
  ASSERT_TRUE(testing::eventually([&] { return shown() == "dusk"; }));
  // A holder lets the sender go (as the daemon's end would); the next
  // handle starts anew and the first daemon, its last sender gone, ends.
  runner_.run([&]() -> asio::awaitable<void> {
    auto held = co_await session_.lock();
    held.session.theme_sender.reset();
  }());
  ASSERT_TRUE(testing::eventually([&] { return daemons_->ended == 1; }));
  show("dawn");
  EXPECT_EQ(daemons_->started, 2);
  ASSERT_TRUE(testing::eventually([&] { return shown() == "dawn"; }));
}

TEST_F(ThemeSessionOps, TheWaitNeedsTheThemeAWindowAndNoError) {
  const auto wait = [&](const std::string& id, std::chrono::milliseconds limit) {
    const auto waited = runner_.run(session_.wait_for_injection(id, limit));
    return waited ? std::string("confirmed") : waited.error().to_string();
  };
  const std::string timed_out = "update engine error: " + std::string(kInjectionTimeoutMessage);
  // No daemon ever started: the wait lasts its limit.
  EXPECT_EQ(wait("dusk", 30ms), timed_out);
  show("dusk");
  EXPECT_EQ(wait("dusk", 5s), "confirmed");
  EXPECT_EQ(wait("dawn", 30ms), timed_out);
  daemons_->connected = 0;
  show("dawn");
  ASSERT_TRUE(testing::eventually([&] { return shown() == "dawn"; }));
  EXPECT_EQ(wait("dawn", 30ms), timed_out);
  daemons_->connected = 2;
  daemons_->error = "cdp: no page";
  show("dawn");
  ASSERT_TRUE(testing::eventually([&] { return snapshot()->connectedTargets == 2; }));
  EXPECT_EQ(wait("dawn", 30ms), timed_out);
  EXPECT_EQ(runner_.run(session_.wait_for_injection("dawn", 30ms)).error().code, ErrorCode::EngineError);
}

}  // namespace
}  // namespace morva
