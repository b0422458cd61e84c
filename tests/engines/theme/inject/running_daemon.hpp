#pragma once
// A theme daemon run by a test as the theme session runs it: a detached
// task with its two channels, the test holding the theme sender and the
// status receiver. Statuses are waited for as they are published.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json.hpp"
#include "engines/theme/inject/daemon.hpp"
#include "tests/support/async_runner.hpp"

namespace morva_theme_engine::testing {

class RunningDaemon {
 public:
  RunningDaemon(morva::testing::AsyncRunner& runner, uint16_t port, DaemonTimings timings,
                ThemeFolder initial = std::nullopt)
      : runner_(runner) {
    auto [themes, theme_receiver] = morva_engine::make_latest_channel<ThemeFolder>(std::move(initial));
    auto [status_sender, status] = morva_engine::make_latest_channel<DaemonStatus>(DaemonStatus{});
    themes_.emplace(std::move(themes));
    status_.emplace(std::move(status));
    boost::asio::co_spawn(runner.executor(),
                          theme_daemon_run(port, std::move(theme_receiver), std::move(status_sender), timings),
                          [this](std::exception_ptr) { ended_.set_value(); });
  }
  ~RunningDaemon() {
    themes_.reset();
    ended_future_.wait();
  }

  void send(ThemeFolder folder) { EXPECT_TRUE(themes_->send(std::move(folder))); }
  // The last theme sender goes: the daemon ends after its cycle.
  void drop_sender() { themes_.reset(); }
  void drop_status() { status_.reset(); }
  DaemonStatus current() const { return status_->current(); }

  // The first status published from now on that `wanted` accepts; a failed
  // expectation, and the latest status, once `patience` has passed.
  DaemonStatus await(const std::function<bool(const DaemonStatus&)>& wanted,
                     std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    namespace asio = boost::asio;
    auto waiting = [this, wanted, patience]() -> asio::awaitable<DaemonStatus> {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer limit(co_await asio::this_coro::executor, patience);
      while (true) {
        const auto woken = co_await (status_->changed() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (woken.index() == 1 || std::get<0>(woken) != morva_engine::LatestWait::Changed) break;
        DaemonStatus status = status_->take();
        if (wanted(status)) co_return status;
      }
      ADD_FAILURE() << "no such status; the latest: " << morva::json::compact(morva::json::to_json(current()));
      co_return current();
    };
    const auto strand = asio::make_strand(runner_.executor());
    return runner_.run(asio::co_spawn(strand, waiting(), asio::use_awaitable));
  }

  // Waits for the daemon's task to end.
  void wait_ended() { ended_future_.wait(); }

 private:
  morva::testing::AsyncRunner& runner_;
  std::optional<ThemeSender> themes_;
  std::optional<StatusReceiver> status_;
  std::promise<void> ended_;
  std::shared_future<void> ended_future_ = ended_.get_future().share();
};

}  // namespace morva_theme_engine::testing
