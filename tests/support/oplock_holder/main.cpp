// A second manager process for the operation lock's cross-process tests.
//
//   oplock_holder hold <lock-file> <kind>
//     Takes the lock (not detached), prints "held <token>" and keeps it until
//     its standard input closes; then releases it and exits 0. When the lock
//     cannot be taken it prints "refused <text>" and exits 3.
//
//   oplock_holder soak <lock-file> <counter-file> <cycles>
//     Repeats <cycles> times: take the lock (trying again while another
//     process has it), increment the number in <counter-file>, release.
//     A marker file made with O_EXCL shows whether two holders were ever
//     inside at once. Prints "overlaps=N" and exits 0.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "src/app/ops/operation.hpp"

namespace {

using morva::OperationGuard;
using morva::OperationKind;
using morva::OperationLock;
using morva::OplockError;

[[noreturn]] void fail(const std::string& what) {
  std::printf("error %s errno=%d\n", what.c_str(), errno);
  std::fflush(stdout);
  std::exit(4);
}

int hold(const char* lock_file, const char* kind_text) {
  const auto kind = morva::parse_operation_kind(kind_text);
  if (!kind) fail("unknown kind");
  OperationLock lock(lock_file);
  auto guard = OperationGuard::acquire(lock, *kind);
  if (!guard) {
    std::printf("refused %s\n", guard.error().to_string().c_str());
    std::fflush(stdout);
    return 3;
  }
  std::printf("held %s\n", guard->token().c_str());
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

long read_counter(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n < 0) fail("read counter");
  return std::strtol(buffer, nullptr, 10);
}

void write_counter(int fd, long value) {
  const std::string text = std::to_string(value);
  if (::ftruncate(fd, 0) != 0) fail("truncate counter");
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) fail("write counter");
}

int soak(const char* lock_file, const char* counter_file, long cycles) {
  OperationLock lock(lock_file);
  const int counter = ::open(counter_file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (counter < 0) fail("open counter");
  const std::string marker = std::string(counter_file) + ".inside";
  long overlaps = 0;
  for (long i = 0; i < cycles; ++i) {
    morva::Expected<OperationGuard, OplockError> guard = OperationGuard::acquire(lock, OperationKind::Update);
    while (!guard) {
      if (guard.error().kind != OplockError::Kind::HeldByOtherProcess) fail(guard.error().to_string());
      // Another process is inside: give it the processor and try again.
      sched_yield();
      guard = OperationGuard::acquire(lock, OperationKind::Update);
    }
    const int inside = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (inside < 0) {
      if (errno != EEXIST) fail("create marker");
      ++overlaps;
    } else {
      ::close(inside);
    }
    write_counter(counter, read_counter(counter) + 1);
    if (inside >= 0) ::unlink(marker.c_str());
    guard->release();
  }
  ::close(counter);
  std::printf("overlaps=%ld\n", overlaps);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the answers above go to standard output.
  morva::log::logger().set_level(spdlog::level::off);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 4) return hold(argv[2], argv[3]);
  if (mode == "soak" && argc == 5) return soak(argv[2], argv[3], std::strtol(argv[4], nullptr, 10));
  std::fprintf(stderr, "usage: oplock_holder hold <lock-file> <kind> | soak <lock-file> <counter-file> <cycles>\n");
  return 2;
}
