// The Windows half of wine_runner_exit_latency (bench/wine_runner_exit_latency.cpp
// starts it under Wine): starts the given child with the arguments "exit 0"
// through the runner the given number of times and prints the median time
// from the start to the runner's return, "ms=X".
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engines/common/process.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string child = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto out = morva_engine::run_with_watchdog(
        morva_engine::Command{child, {"exit", "0"}, morva_engine::kCreateNoWindow, {}, {}, {}},
        morva_engine::ProcessLimits{std::nullopt, std::chrono::seconds(60)});
    const auto end = std::chrono::steady_clock::now();
    if (!out || out->status != 0) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("ms=%.2f\n", ms[ms.size() / 2]);
  return 0;
}
