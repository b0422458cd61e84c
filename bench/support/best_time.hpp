#pragma once
// The best of several timed runs of one piece of work, in milliseconds: the
// figure least disturbed by the other work of a shared machine.
#include <algorithm>
#include <chrono>

namespace morva::bench {

template <class F>
double best_ms(int runs, F&& work) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace morva::bench
