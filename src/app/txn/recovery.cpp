/*
 * Runs a list of recoveries in sequence and holds the startup callback until the gate's outcome is
 * known, with mutex_ guarding both the outcome and the callback.
 */
#include "src/app/txn/recovery.hpp"

#include "base/log.hpp"
#include "src/app/txn/flow.hpp"

namespace morva {

void run_recoveries(std::span<const Recovery> recoveries) {
  for (const Recovery& recovery : recoveries) {
    // Traced as the steps of a flow are.
    flow_log::step("startup-recovery", recovery.name);
    recovery.run();
  }
}

void StartupLatch::on_release(std::function<void(bool passed)> start) {
  std::unique_lock lock(mutex_);
  if (!passed_) {
    start_ = std::move(start);
    return;
  }
  const bool passed = *passed_;
  // Unlocked first so that start can call back into the latch without deadlocking on the
  // non-recursive mutex_.
  lock.unlock();
  start(passed);
}

void StartupLatch::release(bool passed) {
  std::function<void(bool)> start;
  {
    std::lock_guard lock(mutex_);
    if (passed_) return;
    passed_ = passed;
    start = std::move(start_);
  }
  if (start) start(passed);
}

}  // namespace morva
