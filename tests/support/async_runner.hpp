#pragma once
// Test support: an Asio context run by a few worker threads, as the
// program's runtime runs its asynchronous work, on which a test runs one
// coroutine at a time to its end. Tasks the coroutine leaves behind go on
// running until the runner is destroyed.
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace morva::testing {

class AsyncRunner {
 public:
  explicit AsyncRunner(unsigned threads = 3) : work_(io_.get_executor()) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~AsyncRunner() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  AsyncRunner(const AsyncRunner&) = delete;
  AsyncRunner& operator=(const AsyncRunner&) = delete;

  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  // The coroutine's value, once it has ended; what it threw is thrown here.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    std::promise<T> done;
    auto finished = done.get_future();
    boost::asio::co_spawn(io_, std::move(work), [&done](std::exception_ptr thrown, auto... value) {
      if (thrown)
        done.set_exception(thrown);
      else
        done.set_value(std::move(value)...);
    });
    return finished.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace morva::testing
