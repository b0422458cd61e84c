#pragma once
// Time for everything that waits or ages: lease expiry, readiness timeouts,
// quiet checks, retry schedules, stall limits, and the passes of the
// engine's watch over a child process. Code takes a Clock (usually the real
// one) so that tests can drive time by hand and never sleep; their fake is
// in tests/support/fake_clock.hpp.
#include <chrono>
#include <memory>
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
  // How long to really block in one pass of a wait that also ends early on
  // an event (a child's exit, say), when the pass is meant to last `pass`.
  // Called once per pass. The real clock answers `pass`; a fake may move its
  // own time instead and answer a moment, so that long limits run in
  // milliseconds against real peers.
  virtual std::chrono::milliseconds pass_wait(std::chrono::milliseconds pass) { return pass; }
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

// The process's real clock (never destroyed), for default arguments.
inline Clock& system_clock() {
  static RealClock instance;
  return instance;
}

// The same clock as a shared handle.
inline std::shared_ptr<Clock> real_clock() { return std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &system_clock()); }

}  // namespace morva
