#pragma once
// The surroundings of every portable install and uninstall of the managed
// app: its shell registrations (on a host without a registry, the folder
// "shell" in the data folder) and the real clocks.
#include "engines/win/portable/portable.hpp"

namespace morva {

inline constexpr const char* kShellRegistrationsDirName = "shell";

// Without a data folder the registrations have no folder (and are not written).
morva_win_engine::PortableHost manager_portable_host();

}  // namespace morva
