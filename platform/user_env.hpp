#pragma once
// The user's own environment variables: what the programs the user starts
// later inherit.
//
// On Windows this is the per-user environment in the registry, followed by
// the broadcast that tells running programs it changed. POSIX has no
// per-user environment store, so it is a JSON object of names and texts in a
// file the caller names; nothing is broadcast.
//
// This process's own environment is not written here, nor anywhere after
// start: other threads read it at any time, and POSIX does not make
// setenv/unsetenv safe against that. What the manager itself goes by is kept
// by the caller, and a child that needs a variable is given it explicitly.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace morva::platform {

struct UserEnvironmentStore {
  // The file of the persistent half (POSIX only).
  std::filesystem::path file;
  // Replaces the whole file with the given bytes; the caller's atomic writer.
  std::function<Expected<void, std::string>(const std::filesystem::path&, std::string_view)> write_file;
};

// Sets `name` to `value` in the store, or removes it when there is no value.
// A failure leaves the store as it was and returns its text.
Expected<void, std::string> set_user_environment_variable(const UserEnvironmentStore& store, std::string_view name,
                                                          std::optional<std::string_view> value);

// The value of `name` in this process's own environment, or none. On
// Windows it is read from the system's copy in UTF-16, not the C runtime's
// copy in the ANSI code page.
std::optional<std::string> process_environment_variable(std::string_view name);

// The persistent value of `name`, or none.
std::optional<std::string> persistent_user_environment_variable(const UserEnvironmentStore& store,
                                                                std::string_view name);

}  // namespace morva::platform
