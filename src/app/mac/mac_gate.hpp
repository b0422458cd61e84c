#pragma once
// Whether the macOS commands run on this host. This program is the Windows
// build: it carries none of the macOS flows, so both gates refuse with
// unsupported_platform, and nothing else runs.
#include "base/expected.hpp"
#include "src/app/store/settings.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The gate of the commands that look at the host at run time (status,
// adopt, adopt by path, the existing-install picker): refuses any host but
// macOS, and macOS too in this build, which has no macOS bodies.
Expected<void, AppError> require_macos_host(HostPlatform host);

// The gate of the commands whose macOS flow belongs to the macOS build
// alone, decided when the program is built: it reads no state, takes no
// lock and touches no file.
inline Expected<void, AppError> require_macos_build() {
  static_assert(kHostPlatform != HostPlatform::Macos, "a macOS build brings the macOS flows of these commands");
  return std::unexpected(AppError::unsupported_platform());
}

}  // namespace morva
