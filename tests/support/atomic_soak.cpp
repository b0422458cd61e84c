#include "tests/support/atomic_soak.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "src/app/settings_store.hpp"

namespace morva::testing {
namespace {

constexpr uint64_t kMaxWritesPerChild = 1'000'000;

std::string marker(uint64_t seq) { return "seq-" + std::to_string(seq); }

uint64_t seq_of(const AppSettings& settings) {
  if (!settings.morva_theme || !settings.morva_theme->starts_with("seq-")) return 0;
  return std::strtoull(settings.morva_theme->c_str() + 4, nullptr, 10);
}

// The child: announce each sequence number on the pipe, then write it.
[[noreturn]] void writer(int announce_fd, uint64_t first) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  AppSettings settings = AppSettings::make_default();
  for (uint64_t seq = first; seq < first + kMaxWritesPerChild; ++seq) {
    if (::write(announce_fd, &seq, sizeof seq) != sizeof seq) _exit(2);
    settings.morva_theme = marker(seq);
    if (!save_settings(settings)) _exit(3);
  }
  _exit(0);
}

}  // namespace

SoakTally run_settings_crash_soak(int kills, uint32_t seed) {
  SoakTally tally;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  uint64_t last = 0;  // last sequence number the children announced
  for (int i = 0; i < kills; ++i) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      writer(fds[1], last + 1);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    uint64_t seq = 0;
    while (::read(fds[0], &seq, sizeof seq) == sizeof seq) last = seq;
    ::close(fds[0]);
    ++tally.kills;

    const SettingsLoad load = load_settings();
    if (load.outcome.status == LoadStatus::Corrupt) ++tally.corrupt;
    if (load.outcome.status == LoadStatus::Recovered) ++tally.recovered;
    const uint64_t found = seq_of(load.settings);
    // The write of `last` may have been cut short; the one before it was whole.
    if (found != last && found + 1 != last) ++tally.lost;
  }
  return tally;
}

}  // namespace morva::testing
