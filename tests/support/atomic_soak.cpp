#include "tests/support/atomic_soak.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "src/app/store/settings_store.hpp"

namespace morva::testing {
namespace {

constexpr uint64_t kMaxWritesPerChild = 1'000'000;

std::string marker(uint64_t seq) { return "seq-" + std::to_string(seq); }

uint64_t seq_of(const AppSettings& settings) {
  if (!settings.morva_theme || !settings.morva_theme->starts_with("seq-")) return 0;
  return std::strtoull(settings.morva_theme->c_str() + 4, nullptr, 10);
}

// The child: announce each sequence number on the pipe before and after its
// write (a set top bit marks "done").
constexpr uint64_t kDone = uint64_t{1} << 63;

[[noreturn]] void writer(int announce_fd, uint64_t first) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  AppSettings settings = AppSettings::make_default();
  for (uint64_t seq = first; seq < first + kMaxWritesPerChild; ++seq) {
    if (::write(announce_fd, &seq, sizeof seq) != sizeof seq) _exit(2);
    settings.morva_theme = marker(seq);
    if (!save_settings(settings)) _exit(3);
    const uint64_t done = seq | kDone;
    if (::write(announce_fd, &done, sizeof done) != sizeof done) _exit(2);
  }
  _exit(0);
}

}  // namespace

SoakTally run_settings_crash_soak(int kills, uint32_t seed) {
  SoakTally tally;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  uint64_t next = 1;       // the first number of the next child
  uint64_t last_done = 0;  // the last write that completed
  for (int i = 0; i < kills; ++i) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      writer(fds[1], next);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The write that was under way when the kill came, if any.
    std::optional<uint64_t> cut_short;
    uint64_t seq = 0;
    while (::read(fds[0], &seq, sizeof seq) == sizeof seq) {
      if (seq & kDone) {
        last_done = seq & ~kDone;
        cut_short.reset();
      } else {
        cut_short = seq;
        next = seq + 1;
      }
    }
    ::close(fds[0]);
    ++tally.kills;

    const SettingsLoad load = load_settings();
    if (load.outcome.status == LoadStatus::Corrupt) ++tally.corrupt;
    if (load.outcome.status == LoadStatus::Recovered) ++tally.recovered;
    const uint64_t found = seq_of(load.settings);
    // Either the last completed write, or the one cut short if its rename landed.
    if (found != last_done && found != cut_short) ++tally.lost;
    last_done = found;
  }
  return tally;
}

}  // namespace morva::testing
