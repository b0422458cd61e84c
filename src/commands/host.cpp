/*
 * Maps the host architecture held in the manager state to fixed text; the return after the switch
 * covers values outside the enumerators.
 */
#include "src/commands/host.hpp"

#include "src/commands/state.hpp"

namespace morva {

std::string_view host_architecture_name(HostArch arch) {
  switch (arch) {
    case HostArch::X64: return "x86_64";
    case HostArch::Arm64: return "aarch64";
    case HostArch::Unknown: return "unknown";
  }
  return "unknown";
}

std::string get_host_architecture(const ManagerState& state) {
  return std::string(host_architecture_name(state.host_arch));
}

}  // namespace morva
