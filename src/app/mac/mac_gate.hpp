#pragma once
// Whether the macOS commands run on this host. The Windows build carries
// none of the macOS flows: both gates refuse with unsupported_platform, and
// nothing else runs. The macOS build (kHostPlatform macOS) runs them.
#include "base/expected.hpp"
#include "src/app/store/settings.hpp"
#include "src/core/errors.hpp"

namespace morva {

// Whether this build carries the macOS flows.
inline constexpr bool kMacosBuild = kHostPlatform == HostPlatform::Macos;

// The gate of the commands that look at the host at run time (status,
// adopt, adopt by path, the existing-install picker): refuses any host but
// macOS, and every host in a build without the macOS bodies.
Expected<void, AppError> require_macos_host(HostPlatform host);

// The gate of the commands whose macOS flow belongs to the macOS build
// alone, decided when the program is built: it reads no state, takes no
// lock and touches no file.
inline Expected<void, AppError> require_macos_build() {
  if constexpr (kMacosBuild) return {};
  return std::unexpected(AppError::unsupported_platform());
}

}  // namespace morva
