/*
 * Compares host and package architecture to decide whether a package can run, and picks the error
 * that explains a refusal.
 */
#include "src/app/win/arch_guard.hpp"

#include "src/app/win/failures.hpp"

namespace morva {

namespace {

AppError cannot_run(PackageArchitecture package, HostArch host) {
  return failure::cannot_run(to_string(package), to_string(host));
}

}  // namespace

Expected<void, AppError> ensure_arch_runnable(HostPlatform platform, HostArch host, PackageArchitecture package,
                                              const X64EmulationQuery& x64_emulation) {
  switch (host) {
    case HostArch::X64:
      if (package == PackageArchitecture::X64) return {};
      return std::unexpected(cannot_run(package, host));
    case HostArch::Arm64:
      if (package == PackageArchitecture::Arm64) return {};
      if (platform == HostPlatform::Windows) {
        // An empty query counts as no emulation, since calling an empty std::function would throw.
        if (x64_emulation && x64_emulation()) return {};
        return std::unexpected(failure::no_windows_emulation());
      }
      if (platform == HostPlatform::Macos) return std::unexpected(failure::no_rosetta());
      return {};
    // Leaves the switch for the general refusal below, so an unknown host accepts no package.
    case HostArch::Unknown: break;
  }
  return std::unexpected(cannot_run(package, host));
}

}  // namespace morva
