#pragma once
// The processes that run from an install folder: every process whose
// executable image lies in the folder or below it (never judged by its
// name), whether any of them runs, and closing them all: a polite close
// request, a grace time, a forced end, and a short quiet check that proves
// nothing is left.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "engines/win/error.hpp"
#include "platform/processes.hpp"

namespace morva_win_engine {

using morva::Expected;

// One process found under the folder. The handle closes with the record.
struct InstallProcess {
  morva::platform::ProcessHandle handle;
  uint32_t pid = 0;
  // Whether this process may end it.
  bool can_terminate = false;
};

// The processes under `install_dir` (this process never among them), in the
// order of the system's snapshot. Fails only when the system refuses the
// snapshot: "create process snapshot: {}".
Expected<std::vector<InstallProcess>, EngineError> find_install_processes(const std::filesystem::path& install_dir);

// Whether at least one process under `install_dir` has not exited.
Expected<bool, EngineError> is_install_running(const std::filesystem::path& install_dir);

// How long a quiet check must see no process, and the polling step.
inline constexpr std::chrono::milliseconds kQuietWindow{750};
inline constexpr std::chrono::milliseconds kClosePollStep{250};
inline constexpr std::chrono::seconds kForcePhase{5};

// Closes every process under `install_dir`: close requests about every
// 250 ms for `grace_secs` seconds, then forced ends for 5 seconds. Succeeds
// once a quiet check has seen nothing under the folder for 750 ms, or when
// nothing runs any more at the end of the force phase; fails with "managed
// install process is still running after native close request (pids=[..]);
// no files were replaced" when something survives, or with a listing error.
// Changes no file.
Expected<void, EngineError> close_install_processes(uint64_t grace_secs, const std::filesystem::path& install_dir,
                                                    morva::Clock& clock = morva::system_clock());

}  // namespace morva_win_engine
