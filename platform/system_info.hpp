#pragma once
#include <string>

namespace morva::platform {

// The machine name of the host's native processor architecture, as the
// system reports it ("x86_64", "aarch64", ...); empty when it cannot tell.
std::string native_machine();

}  // namespace morva::platform
