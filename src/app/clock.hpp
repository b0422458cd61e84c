#pragma once
// The manager's source of time for what waits or ages: lease expiry and
// readiness timeouts (the Windows engine's quiet checks, retry schedules and
// stall limits run on its own WaitClock and WatchClock). Code takes a
// Clock (usually the real one) so that tests can drive time by hand and never
// sleep.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace morva {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock;
  using Wall = std::chrono::system_clock;

  virtual ~Clock() = default;

  // Monotonic time, for measuring waits and deadlines.
  virtual Monotonic::time_point now() const = 0;
  // Wall-clock time, for what is recorded or compared across processes.
  virtual Wall::time_point system_now() const = 0;
  // Waits for `duration` (at once when zero or negative).
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The system's clocks and a real sleep.
class RealClock final : public Clock {
 public:
  Monotonic::time_point now() const override { return Monotonic::now(); }
  Wall::time_point system_now() const override { return Wall::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
  }
};

// The process's real clock as a shared handle (never destroyed).
inline std::shared_ptr<Clock> real_clock() {
  static RealClock instance;
  return std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &instance);
}

// A clock that moves only when told to. Sleeping advances both clocks by the
// requested time at once, so a wait loop runs through its schedule without
// waiting. Safe to use from several threads.
class FakeClock final : public Clock {
 public:
  // Starts the wall clock at `wall` (default: 2024-01-01T00:00:00Z).
  explicit FakeClock(Wall::time_point wall = Wall::time_point{std::chrono::seconds(1704067200)})
      : wall_(wall) {}

  Monotonic::time_point now() const override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  Wall::time_point system_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::lock_guard lock(mutex_);
    if (duration <= std::chrono::nanoseconds::zero()) return;
    monotonic_ += std::chrono::duration_cast<Monotonic::duration>(duration);
    wall_ += std::chrono::duration_cast<Wall::duration>(duration);
    slept_ += duration;
  }

  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    monotonic_ += std::chrono::duration_cast<Monotonic::duration>(duration);
    wall_ += std::chrono::duration_cast<Wall::duration>(duration);
  }
  // Sets the wall clock alone (it may go backwards, as a real one can).
  void set_system(Wall::time_point wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }
  // The total time asked for through sleep_for.
  std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  mutable std::mutex mutex_;
  Monotonic::time_point monotonic_{};
  Wall::time_point wall_;
  std::chrono::nanoseconds slept_{0};
};

}  // namespace morva
