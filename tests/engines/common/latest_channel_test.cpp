// The latest-value channel and the ordered asynchronous mutex, on a context
// of several threads as the program's runtime runs them.
#include "engines/common/latest_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "engines/common/ordered_mutex.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/eventually.hpp"

namespace morva_engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(LatestChannel, TheLatestValueWinsAndCountsAsTakenOnlyWhenTaken) {
  auto [tx, rx] = make_latest_channel<int>(0);
  morva::testing::AsyncRunner runner;
  EXPECT_EQ(rx.current(), 0);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_EQ(tx.current(), 2);
  EXPECT_EQ(rx.current(), 2);
  // Reading does not take: the wait still reports the change, once taken it
  // waits again.
  EXPECT_EQ(runner.run(rx.changed()), LatestWait::Changed);
  EXPECT_EQ(runner.run(rx.changed()), LatestWait::Changed);
  EXPECT_EQ(rx.take(), 2);
  const auto raced = runner.run([&]() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    const auto first = co_await (rx.changed() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return static_cast<int>(first.index());
  }());
  EXPECT_EQ(raced, 1) << "nothing new: the timer wins and the wait is cancelled";
  EXPECT_TRUE(rx.has_senders());
}

TEST(LatestChannel, AWaitWakesOnASendFromAnotherThread) {
  auto [tx, rx] = make_latest_channel<std::string>("");
  morva::testing::AsyncRunner runner;
  std::thread sender([&tx] {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tx.send("woken"));
  });
  const auto woken = runner.run([&]() -> asio::awaitable<std::string> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
    const auto first = co_await (rx.changed() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0 ? rx.take() : "timer";
  }());
  sender.join();
  EXPECT_EQ(woken, "woken");
}

TEST(LatestChannel, ClosesWhenTheLastSenderGoesAfterWhatIsLeftIsTaken) {
  morva::testing::AsyncRunner runner;
  auto [tx, rx] = make_latest_channel<int>(0);
  {
    const LatestSender<int> copy = tx;
    const LatestSender<int> gone = std::move(tx);
    EXPECT_TRUE(copy.send(5));
  }
  EXPECT_FALSE(rx.has_senders());
  EXPECT_EQ(runner.run(rx.changed()), LatestWait::Changed) << "an untaken value is still reported";
  EXPECT_EQ(rx.take(), 5);
  EXPECT_EQ(runner.run(rx.changed()), LatestWait::Closed);
  // A waiter is woken when the last sender goes.
  auto [tx2, rx2] = make_latest_channel<int>(0);
  std::optional<LatestSender<int>> last(std::move(tx2));
  std::thread dropper([&last] {
    std::this_thread::sleep_for(10ms);
    last.reset();
  });
  EXPECT_EQ(runner.run(rx2.changed()), LatestWait::Closed);
  dropper.join();
}

TEST(LatestChannel, ASendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_latest_channel<int>(0);
  EXPECT_TRUE(tx.has_receiver());
  { const auto gone = std::move(rx); }
  EXPECT_FALSE(tx.has_receiver());
  EXPECT_FALSE(tx.send(1));
  EXPECT_EQ(tx.current(), 0) << "the value is lost";
}

TEST(OrderedMutex, WaitersTakeItInTheOrderTheyCame) {
  morva::testing::AsyncRunner runner(4);
  OrderedMutex mutex;
  std::vector<int> order;
  // The holder and the waiters start on one strand, so that they queue in
  // the order they are spawned; each resumes on the runner's threads.
  const auto strand = asio::make_strand(runner.executor());
  const auto holder = [&]() -> asio::awaitable<void> {
    auto held = co_await mutex.lock();
    for (int i = 0; i < 8; ++i) {
      const auto waiter = [&order, &mutex, i]() -> asio::awaitable<void> {
        auto mine = co_await mutex.lock();
        order.push_back(i);
      };
      asio::co_spawn(strand, waiter, asio::detached);
    }
    // After the eight have queued.
    co_await asio::post(strand, asio::use_awaitable);
    EXPECT_TRUE(mutex.locked());
  };
  runner.run(asio::co_spawn(strand, holder, asio::use_awaitable));
  ASSERT_TRUE(morva::testing::eventually([&] { return !mutex.locked() && order.size() == 8; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace morva_engine
