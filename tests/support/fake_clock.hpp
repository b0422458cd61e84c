#pragma once
// The tests' clock: it moves only when told to or waited on, so that leases,
// readiness timeouts, polling passes, retry schedules and a child's watch
// limits run through their schedules without waiting.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"

namespace morva {

// How a FakeClock treats the waits made on it.
struct FakeClockWaits {
  // Real time each sleep also blocks, so that real processes being waited
  // for get to run.
  std::chrono::milliseconds sleep_yield{0};
  // How far each pass of an event wait moves the clock (unset: the pass's
  // own length) and how long it really blocks; the wait still ends at once
  // on its event.
  std::optional<std::chrono::milliseconds> pass_step{};
  std::chrono::milliseconds pass_yield{1};
  // While it answers true, passes leave the clock where it is (for waiting
  // on a real peer to get ready).
  std::function<bool()> hold{};
};

// Sleeping advances both clocks by the requested time at once and records
// the request; every pass of an event wait advances them by the pass step.
// The monotonic clock starts at its epoch, the wall clock at
// 2024-01-01T00:00:00Z. Safe to use from several threads; the hooks and
// `hold` are called outside the fake's lock, so they may use the clock.
class FakeClock final : public Clock {
 public:
  // Called with the time elapsed so far.
  using Hook = std::function<void(std::chrono::milliseconds elapsed)>;

  explicit FakeClock(FakeClockWaits waits = {}) : waits_(std::move(waits)) {}

  Monotonic::time_point now() const override {
    if (const auto hook = hook_of(&FakeClock::on_now_)) (*hook)(elapsed());
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  Wall::time_point system_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::shared_ptr<const Hook> hook;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
      if (duration > std::chrono::nanoseconds::zero()) {
        move_by(duration);
        slept_ += duration;
      }
      hook = after_sleep_;
    }
    if (waits_.sleep_yield > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(waits_.sleep_yield);
    if (hook) (*hook)(elapsed());
  }
  std::chrono::milliseconds pass_wait(std::chrono::milliseconds pass) override {
    {
      std::lock_guard lock(mutex_);
      ++passes_;
    }
    if (!waits_.hold || !waits_.hold()) {
      std::lock_guard lock(mutex_);
      move_by(waits_.pass_step.value_or(pass));
    }
    return waits_.pass_yield;
  }

  // Called on every reading of now(), before it is read.
  void set_on_now(Hook hook) { set_hook(&FakeClock::on_now_, std::move(hook)); }
  // Called after every sleep (and its real yield).
  void set_after_sleep(Hook hook) { set_hook(&FakeClock::after_sleep_, std::move(hook)); }

  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    move_by(duration);
  }
  // Sets the wall clock alone (it may go backwards, as a real one can).
  void set_system(Wall::time_point wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }

  // How far the monotonic clock has moved since the start.
  std::chrono::milliseconds elapsed() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_.time_since_epoch());
  }
  // The total time asked for through sleep_for.
  std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }
  // Every sleep asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // The passes of event waits made so far.
  int passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
  }

 private:
  using HookSlot = std::shared_ptr<const Hook> FakeClock::*;

  void move_by(std::chrono::nanoseconds duration) {
    monotonic_ += std::chrono::duration_cast<Monotonic::duration>(duration);
    wall_ += std::chrono::duration_cast<Wall::duration>(duration);
  }
  std::shared_ptr<const Hook> hook_of(HookSlot slot) const {
    std::lock_guard lock(mutex_);
    return this->*slot;
  }
  void set_hook(HookSlot slot, Hook hook) {
    auto shared = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    std::lock_guard lock(mutex_);
    this->*slot = std::move(shared);
  }

  const FakeClockWaits waits_;
  mutable std::mutex mutex_;
  Monotonic::time_point monotonic_{};
  Wall::time_point wall_{std::chrono::seconds(1704067200)};
  std::chrono::nanoseconds slept_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
  int passes_ = 0;
  std::shared_ptr<const Hook> on_now_;
  std::shared_ptr<const Hook> after_sleep_;
};

}  // namespace morva
