// The long crash soak of the atomic settings write (see the short form in the
// tests): prints how many kills it survived, with corrupt and lost loads.
#include <cstdio>

#include "tests/support/atomic_soak.hpp"
#include "tests/support/scratch.hpp"

int main() {
  morva::testing::IsolatedHome home;
  const auto tally = morva::testing::run_settings_crash_soak(400, 7);
  std::printf("atomic_write_soak: kills=%d corrupt=%d lost=%d recovered=%d\n", tally.kills, tally.corrupt, tally.lost,
              tally.recovered);
  return 0;
}
