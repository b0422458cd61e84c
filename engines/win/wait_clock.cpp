/*
 * Supplies the process-wide wait clock, a static object built on first use; zero and negative
 * sleeps return at once without reaching the system's sleep.
 */
#include "engines/win/wait_clock.hpp"

#include <thread>

namespace morva_win_engine {
namespace {

class SystemWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    if (duration > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

WaitClock& system_wait_clock() {
  static SystemWaitClock clock;
  return clock;
}

}  // namespace morva_win_engine
