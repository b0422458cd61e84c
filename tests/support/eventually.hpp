#pragma once
// Waiting in a test on a real peer (a process, curl, a server, a thread):
// polls a condition until it holds or the patience runs out.
#include <chrono>
#include <thread>

namespace morva::testing {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds patience = std::chrono::seconds(60),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace morva::testing
