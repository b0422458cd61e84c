#pragma once
// Test support for the crash rigs (install_crash.hpp, native_tx_crash.hpp):
// the programs they start and the traces those write.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace morva::testing {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The points a traced run passed (one name a line), in order, each with
// the number of its pass ("write-atomic.after-publish-rename#2"); none
// without a file.
std::vector<std::string> numbered_points(const std::filesystem::path& trace_file);

// Starts a program with this process's environment and `env` over it,
// its output appended to `log` (or written over it); its pid, or -1.
// Spawned rather than forked: a copy of a sanitized process's page tables
// costs more than the run itself.
pid_t spawn_program(std::vector<std::string> argv, const EnvPairs& env, const std::filesystem::path& log,
                    bool append = true);
// Waits for it: its exit status, or -1 when a signal ended it.
int wait_program(pid_t pid);
// Both: 127 when it could not be started.
int run_program(std::vector<std::string> argv, const EnvPairs& env, const std::filesystem::path& log,
                bool append = true);

}  // namespace morva::testing
