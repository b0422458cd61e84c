#pragma once
// Crash soak of the atomic settings write: a child process rewrites
// settings.json in a loop and is killed with SIGKILL at random moments; after
// each kill the settings must load, with the content of one of the last two
// writes. Runs in the data folder of the current environment.
#include <cstdint>

namespace morva::testing {

struct SoakTally {
  int kills = 0;
  int corrupt = 0;    // a load that reported "corrupt"
  int recovered = 0;  // a load that had to fall back to the ".bak" copy
  int lost = 0;       // content that is neither of the last two writes
};

SoakTally run_settings_crash_soak(int kills, uint32_t seed);

}  // namespace morva::testing
