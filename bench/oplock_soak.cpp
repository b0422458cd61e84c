// Eight manager processes contend for the operation lock, 200 cycles each:
// take it, increment a shared counter file, let it go. The count must come
// out exact and no two holders may ever be inside at once.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/ops/oplock.hpp"

namespace {

using morva::OperationGuard;
using morva::OperationKind;
using morva::OperationLock;
using morva::OplockError;

// Eight processes of 200 cycles each make 1,600 increments, which is the count the parent expects
// at the end.
constexpr int kProcesses = 8;
constexpr int kCycles = 200;

// Returns -1 when the read fails, and 0 for an empty file, since strtol finds no digits there. The
// last buffer byte is left out of the read, so the text always ends in a zero.
long read_counter(int fd) {
  char buffer[32] = {};
  if (::pread(fd, buffer, sizeof buffer - 1, 0) < 0) return -1;
  return std::strtol(buffer, nullptr, 10);
}

// Truncating first keeps old digits from surviving behind a shorter number. Both helpers work at
// offset 0, so the descriptor's own file position never matters.
bool write_counter(int fd, long value) {
  const std::string text = std::to_string(value);
  return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// One contending process; its exit status is the number of overlaps seen
// (capped), or 255 on an unexpected failure.
[[noreturn]] void contend(const std::filesystem::path& lock_path, const std::filesystem::path& counter_path) {
  // The lock and the counter descriptor are opened here, after the fork, so each process has its
  // own.
  OperationLock lock(lock_path);
  const int counter = ::open(counter_path.c_str(), O_RDWR | O_CLOEXEC);
  if (counter < 0) ::_exit(255);
  const std::string marker = counter_path.string() + ".inside";
  int overlaps = 0;
  for (int i = 0; i < kCycles; ++i) {
    auto guard = OperationGuard::acquire(lock, OperationKind::Update);
    while (!guard) {
      // Only a lock held by another process is worth waiting for; any other error ends the child
      // with 255.
      if (guard.error().kind != OplockError::Kind::HeldByOtherProcess) ::_exit(255);
      sched_yield();
      guard = OperationGuard::acquire(lock, OperationKind::Update);
    }
    // O_EXCL makes creation atomic: the marker can be created only while no other process has its
    // own in place, so EEXIST means two holders at once.
    const int inside = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (inside < 0) {
      if (errno != EEXIST) ::_exit(255);
      ++overlaps;
    } else {
      ::close(inside);
    }
    if (!write_counter(counter, read_counter(counter) + 1)) ::_exit(255);
    // Only the creator removes the marker, and it does so before the release. After the release,
    // the next holder could find it and count a false overlap.
    if (inside >= 0) ::unlink(marker.c_str());
    guard->release();
  }
  ::_exit(overlaps > 254 ? 254 : overlaps);
}

}  // namespace

int main() {
  morva::log::logger().set_level(spdlog::level::off);
  char pattern[] = "/tmp/oplock-soak-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  const auto lock_path = dir / "operation.lock";
  const auto counter_path = dir / "counter";
  {
    const int fd = ::open(counter_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || !write_counter(fd, 0)) return 1;
    ::close(fd);
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    // contend never returns, so a child cannot go on to fork children of its own.
    if (pid == 0) contend(lock_path, counter_path);
    children.push_back(pid);
  }
  long overlaps = 0;
  bool failed = false;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to read, so it counts as failed, like 255.
    // Lower values are overlap counts, which is why contend caps them at 254.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
      failed = true;
    else
      overlaps += WEXITSTATUS(status);
  }
  const double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  const int fd = ::open(counter_path.c_str(), O_RDONLY | O_CLOEXEC);
  const long count = fd >= 0 ? read_counter(fd) : -1;
  if (fd >= 0) ::close(fd);
  std::filesystem::remove_all(dir);

  const long total = static_cast<long>(kProcesses) * kCycles;
  if (failed) std::printf("oplock_soak: failed processes=%d\n", kProcesses);
  std::printf("oplock_soak: processes=%d cycles=%ld overlaps=%ld lost=%ld\n", kProcesses, total, overlaps,
              total - count);
  // Wall time is spread over the cycles of all processes together: 800 ms over 1,600 cycles prints
  // as 500 us.
  std::printf("oplock_soak_time: ms=%.1f us_per_cycle=%.1f\n", elapsed_ms, elapsed_ms * 1000.0 / total);
  return failed ? 1 : 0;
}
