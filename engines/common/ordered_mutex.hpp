#pragma once
// An asynchronous mutex on Asio whose waiters take it in the order they came:
// a task that waits for it is suspended, never a thread blocked, and an
// unlock hands the mutex straight to the longest waiter (resumed on its own
// executor), so that no later comer overtakes it.
//
//   OrderedMutex::Lock held = co_await mutex.lock();
//   ... // until `held` goes
#include <deque>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace morva_engine {

class OrderedMutex {
 public:
  // Holds the mutex until it is destroyed; may be moved between tasks.
  class [[nodiscard]] Lock {
   public:
    Lock(Lock&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    ~Lock() {
      if (mutex_) mutex_->unlock();
    }

   private:
    friend class OrderedMutex;
    explicit Lock(OrderedMutex* mutex) : mutex_(mutex) {}
    OrderedMutex* mutex_;
  };

  OrderedMutex() = default;
  OrderedMutex(const OrderedMutex&) = delete;
  OrderedMutex& operator=(const OrderedMutex&) = delete;

  boost::asio::awaitable<Lock> lock();
  // Whether a task holds it now (for tests and assertions).
  bool locked() const;

 private:
  // A suspended task and the executor it resumes on.
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> resume;
  };
  void enqueue(Waiter waiter);
  void unlock();

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace morva_engine
