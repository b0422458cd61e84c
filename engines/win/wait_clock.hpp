#pragma once
// Time for the engine's waits that are not a child's watch loop: polling
// passes while processes close, quiet checks and retry schedules. Tests pass
// a clock of their own so that grace times and schedules run at once.
#include <chrono>

namespace morva_win_engine {

class WaitClock {
 public:
  virtual ~WaitClock() = default;
  // Monotonic time, for deadlines.
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Blocks the calling thread for `duration` (at once when zero).
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clock and a real sleep.
WaitClock& system_wait_clock();

}  // namespace morva_win_engine
