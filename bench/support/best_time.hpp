#pragma once
// The best of several timed runs of one piece of work, in milliseconds: the
// figure least disturbed by the other work of a shared machine.
#include <algorithm>
#include <chrono>
#include <utility>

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

// Two pieces of work timed in `rounds` turns, each going first in every
// other turn, so that a busy spell of the machine weighs on both: the best
// time of each, in milliseconds.
template <class A, class B>
std::pair<double, double> best_ms_in_turns(int rounds, A&& a, B&& b) {
  double best_a = 1e18, best_b = 1e18;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      best_a = std::min(best_a, best_ms(1, a));
      best_b = std::min(best_b, best_ms(1, b));
    } else {
      best_b = std::min(best_b, best_ms(1, b));
      best_a = std::min(best_a, best_ms(1, a));
    }
  }
  return {best_a, best_b};
}

}  // namespace morva::bench
