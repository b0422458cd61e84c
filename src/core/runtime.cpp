/*
 * Starts and stops the worker threads and the blocking pool, and lets a coroutine find that pool
 * from its executor. The constructor stores the pool's address in a service of the io_context, and
 * blocking_pool_of reads it back through the executor's context.
 */
#include "src/core/runtime.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace morva {
namespace {

// Records in the io_context which pool takes its blocking parts, so a
// coroutine finds the pool from its own executor.
class BlockingPoolService : public asio::execution_context::service {
 public:
  using key_type = BlockingPoolService;
  static inline asio::execution_context::id id;

  explicit BlockingPoolService(asio::execution_context& context) : asio::execution_context::service(context) {}

  void set_pool(asio::thread_pool* pool) { pool_ = pool; }
  asio::thread_pool* pool() const { return pool_; }

 private:
  // The pool belongs to Runtime, so the service has nothing to release.
  void shutdown() override {}

  asio::thread_pool* pool_ = nullptr;
};

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : work_(asio::make_work_guard(io_)), pool_(std::max(1u, options.blocking_threads)) {
  // Set before the workers start, so they can read the pointer without a lock.
  asio::use_service<BlockingPoolService>(io_).set_pool(&pool_);
  const unsigned workers = std::max(1u, options.workers);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (std::thread& worker : workers_) worker.join();
  // Parts not yet started are dropped, but the join waits for running ones. These may still
  // dispatch to the stopped io_context, which outlives the pool because io_ is declared first.
  pool_.stop();
  pool_.join();
}

namespace detail {

asio::thread_pool* blocking_pool_of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  // use_service would add an empty service to a foreign context, so its presence is tested first.
  if (!asio::has_service<BlockingPoolService>(context)) return nullptr;
  return asio::use_service<BlockingPoolService>(context).pool();
}

std::string describe_blocking_failure(std::exception_ptr failure) {
  if (!failure) return "blocking task was cancelled";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("blocking task aborted: {}", e.what());
  } catch (...) {
    return "blocking task aborted with an unknown exception";
  }
}

}  // namespace detail
}  // namespace morva
