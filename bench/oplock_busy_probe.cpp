// How long the busy check takes while another manager process holds the
// operation lock, against the same check with the lock free.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/log.hpp"
#include "src/app/ops/oplock.hpp"

namespace {

using morva::OperationKind;
using morva::OperationLock;

// Median microseconds of one is_operation_busy call; every answer must be
// `expected`.
double median_probe_us(OperationLock& lock, bool expected, bool& all_as_expected) {
  constexpr int kSamples = 2001;
  std::vector<double> us;
  us.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool busy = lock.is_operation_busy();
    const auto end = std::chrono::steady_clock::now();
    if (busy != expected) all_as_expected = false;
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::nth_element(us.begin(), us.begin() + kSamples / 2, us.end());
  return us[kSamples / 2];
}

}  // namespace

int main() {
  morva::log::logger().set_level(spdlog::level::off);
  char pattern[] = "/tmp/oplock-busy-probe-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  const auto path = dir / "operation.lock";

  OperationLock lock(path);
  bool ok = true;
  const double free_us = median_probe_us(lock, false, ok);

  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    // The other manager: takes the lock on its own descriptor and keeps it.
    OperationLock theirs(path);
    const bool held = theirs.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached).has_value();
    const char answer = held ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  char answer = 'n';
  (void)!::read(ready[0], &answer, 1);
  if (answer != 'y') ok = false;

  const double held_us = median_probe_us(lock, true, ok);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The dead holder's lock is gone at once.
  if (!lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached)) ok = false;

  std::filesystem::remove_all(dir);
  if (!ok) {
    std::printf("oplock_busy_probe: failed answers=unexpected\n");
    return 1;
  }
  std::printf("oplock_busy_probe: us=%.2f\n", held_us);
  std::printf("oplock_busy_probe_baseline: free_us=%.2f ratio=%.2f\n", free_us, free_us > 0 ? held_us / free_us : 0.0);
  return 0;
}
