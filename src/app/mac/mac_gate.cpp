#include "src/app/mac/mac_gate.hpp"

namespace morva {

Expected<void, AppError> require_macos_host(HostPlatform host) {
  switch (host) {
    // The macOS bodies belong to the macOS build.
    case HostPlatform::Macos:
    case HostPlatform::Windows:
    case HostPlatform::Linux:
    case HostPlatform::Unknown: break;
  }
  return std::unexpected(AppError::unsupported_platform());
}

}  // namespace morva
