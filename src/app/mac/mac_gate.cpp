/*
 * Passes only when both this build and the given host are macOS.
 */
#include "src/app/mac/mac_gate.hpp"

namespace morva {

Expected<void, AppError> require_macos_host(HostPlatform host) {
  if (kMacosBuild && host == HostPlatform::Macos) return {};
  return std::unexpected(AppError::unsupported_platform());
}

}  // namespace morva
