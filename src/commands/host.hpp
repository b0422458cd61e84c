#pragma once
// The host architecture command.
#include <string>
#include <string_view>

#include "src/app/store/settings.hpp"

namespace morva {

class ManagerState;

// "x86_64", "aarch64" or "unknown".
std::string_view host_architecture_name(HostArch arch);

// get_host_architecture: the architecture the shared state recorded when it
// was built, so every call in one process gives the same text. Never fails.
std::string get_host_architecture(const ManagerState& state);

}  // namespace morva
