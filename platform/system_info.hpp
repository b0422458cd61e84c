#pragma once
#include <string>

namespace morva::platform {

// The machine name of the host's native processor architecture, as the
// system reports it ("x86_64", "aarch64", ...); empty when it cannot tell.
std::string native_machine();

// Whether the system runs x64 programs on this host: natively on an x64
// host, or through the system's emulation elsewhere. False when it cannot
// tell.
bool x64_programs_run();

}  // namespace morva::platform
