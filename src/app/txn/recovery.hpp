#pragma once
// The recoveries of a start as one ordered list, and the latch that starts
// them: the web view's safety gate releases it once, passed or failed, and
// only a gate that passed lets the recoveries run.
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

namespace morva {

// One recovery of the list; it counts and logs its own problems and never
// raises one.
struct Recovery {
  std::string_view name;
  std::function<void()> run;
};

// Runs the recoveries in their order, each after the one before whatever
// that one reported.
void run_recoveries(std::span<const Recovery> recoveries);

class StartupLatch {
 public:
  // `start` is called once with the gate's outcome when the latch is
  // released, on the releasing thread; at once when it was released already.
  void on_release(std::function<void(bool passed)> start);
  // The first release counts; later ones change nothing.
  void release(bool passed);

 private:
  std::mutex mutex_;
  std::optional<bool> passed_;
  std::function<void(bool)> start_;
};

}  // namespace morva
