#pragma once
// Asking a process to close and ending it, through a ProcessHandle so that a
// recycled process id is never hit.
//
// On Windows the polite close is WM_CLOSE posted (never sent) to every
// top-level window the process owns and the forced one TerminateProcess. On
// POSIX the polite close is SIGTERM and the forced one SIGKILL, both sent
// through the pidfd.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/processes.hpp"

namespace morva::platform {

// The full image path of the process the handle holds; none when it cannot
// be read (another user's process, one that has already exited). The path is
// confirmed against the handle after it was read, so it never belongs to a
// process that took over the id in between.
std::optional<std::filesystem::path> process_image(const ProcessHandle& handle);

// Whether this process may end the one the handle holds (Windows: the
// handle could be opened with terminate access).
bool can_terminate(const ProcessHandle& handle);

// Asks the process to close; what it does about it is its own affair.
// Fails with the system's error text.
Expected<void, std::string> request_close(const ProcessHandle& handle);

// Ends the process at once. `exit_code` is its exit code on Windows; on
// POSIX the process ends by SIGKILL.
Expected<void, std::string> terminate_process(const ProcessHandle& handle, uint32_t exit_code);

}  // namespace morva::platform
