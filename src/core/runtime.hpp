#pragma once
// The asynchronous runtime: an io_context run by a few worker threads that
// carries the asynchronous commands as coroutines, and a thread pool for
// their blocking parts.
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/expected.hpp"
#include "src/core/errors.hpp"

namespace morva {

namespace asio = boost::asio;

class Runtime {
 public:
  struct Options {
    unsigned workers = 3;
    // Blocking parts may wait long (file pickers, installs, the readiness
    // timer), so the pool is wider than the machine.
    unsigned blocking_threads = 16;
  };

  Runtime();
  explicit Runtime(Options options);
  // Stops the workers and the pool; tasks still pending are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return pool_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> workers_;
};

namespace detail {

// The blocking pool of the runtime that owns an executor's context, or null
// for an executor of some other context.
asio::thread_pool* blocking_pool_of(const asio::any_io_executor& executor);

// The runtime's description of a blocking part that did not complete.
std::string describe_blocking_failure(std::exception_ptr failure);

// The executor of the coroutine whose blocking part the calling thread runs
// now; null outside one.
inline thread_local const asio::any_io_executor* awaiting_executor = nullptr;

// Names the awaiting coroutine's executor for the part's duration.
class AwaitingExecutorScope {
 public:
  explicit AwaitingExecutorScope(const asio::any_io_executor& executor) : before_(awaiting_executor) {
    awaiting_executor = &executor;
  }
  ~AwaitingExecutorScope() { awaiting_executor = before_; }
  AwaitingExecutorScope(const AwaitingExecutorScope&) = delete;
  AwaitingExecutorScope& operator=(const AwaitingExecutorScope&) = delete;

 private:
  const asio::any_io_executor* before_;
};

template <class F>
using blocking_value_t = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Unit, std::invoke_result_t<F&>>;

// Runs `f` on the pool and completes on the awaiting coroutine's executor
// with the value, or with the exception it threw.
template <class F>
auto run_on_pool(asio::thread_pool& pool, F f) {
  using Value = blocking_value_t<F>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<Value>)>(
      [&pool](auto handler, F work) {
        asio::post(pool, [handler = std::move(handler), work = std::move(work)]() mutable {
          std::exception_ptr failure;
          std::optional<Value> value;
          const asio::any_io_executor awaiting = asio::get_associated_executor(handler);
          try {
            const AwaitingExecutorScope scope(awaiting);
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
              work();
              value.emplace();
            } else {
              value.emplace(work());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          auto executor = asio::get_associated_executor(handler);
          asio::dispatch(executor, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
            std::move(handler)(failure, std::move(value));
          });
        });
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace detail

// Hands `f` to the blocking pool of the runtime the calling coroutine runs on
// and awaits it. A part that throws, or that no runtime can run, fails with
// AppError Internal "join: {}"; a value it returned is passed on unchanged
// (void gives Unit).
//
// `f` must capture by reference (the awaiting coroutine outlives the part):
// g++ 12 destroys a brace-built temporary, a lambda with captures among
// them, twice when it appears in a co_await expression, so a lambda that
// owns its captures is refused here. Name any other aggregate before
// awaiting with it.
template <class F>
asio::awaitable<Expected<detail::blocking_value_t<F>, AppError>> spawn_blocking(F f) {
  static_assert(std::is_trivially_destructible_v<F>, "spawn_blocking takes a function that captures by reference");
  using Value = detail::blocking_value_t<F>;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::thread_pool* pool = detail::blocking_pool_of(executor);
  if (!pool) co_return std::unexpected(AppError::internal("join: no blocking pool on this executor"));
  std::exception_ptr failure;
  std::optional<Value> value;
  try {
    value = co_await detail::run_on_pool(*pool, std::move(f));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || !value)
    co_return std::unexpected(AppError::internal("join: " + detail::describe_blocking_failure(failure)));
  co_return std::move(*value);
}

// Inside a blocking part handed over by spawn_blocking: the executor of the
// coroutine that awaits it, on which that part may start a task of the
// runtime and wait for it. None on any other thread.
inline std::optional<asio::any_io_executor> blocking_part_executor() {
  if (!detail::awaiting_executor) return std::nullopt;
  return *detail::awaiting_executor;
}

}  // namespace morva
