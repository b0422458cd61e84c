#pragma once
// The guard that keeps a package this host cannot run from being listed,
// picked or installed.
#include <functional>

#include "base/expected.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// Whether the system runs x64 programs on an ARM64 host (asked only there).
using X64EmulationQuery = std::function<bool()>;

// Success when a package of `package` architecture runs on this host; an
// engine error saying why not otherwise. Changes nothing.
Expected<void, AppError> ensure_arch_runnable(HostPlatform platform, HostArch host, PackageArchitecture package,
                                              const X64EmulationQuery& x64_emulation);

}  // namespace morva
