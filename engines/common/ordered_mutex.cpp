#include "engines/common/ordered_mutex.hpp"

#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morva_engine {

namespace asio = boost::asio;

namespace {

// The waiter runs on its own executor, after the caller has let go of the
// bookkeeping.
template <class Waiter>
void resume(Waiter waiter) {
  asio::post(waiter.executor, std::move(waiter.resume));
}

}  // namespace

asio::awaitable<OrderedMutex::Lock> OrderedMutex::lock() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        enqueue(Waiter{std::move(executor), std::move(handler)});
      },
      asio::use_awaitable);
  co_return Lock(this);
}

bool OrderedMutex::locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

void OrderedMutex::enqueue(Waiter waiter) {
  {
    std::lock_guard lock(mutex_);
    if (locked_) {
      waiters_.push_back(std::move(waiter));
      return;
    }
    locked_ = true;
  }
  resume(std::move(waiter));
}

void OrderedMutex::unlock() {
  std::optional<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The mutex passes to the next waiter without being free in between.
    next.emplace(std::move(waiters_.front()));
    waiters_.pop_front();
  }
  resume(std::move(*next));
}

}  // namespace morva_engine
