#pragma once
// macOS versions as (major, minor) and the check of a bundle's minimum
// system version against the running one.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engines/mac/package/package_error.hpp"
#include "engines/mac/sys.hpp"

namespace morva_mac_engine {

struct MacosVersion {
  uint32_t major = 0;
  uint32_t minor = 0;

  auto operator<=>(const MacosVersion&) const = default;
};

// The first two "."-separated parts after trimming: the major part a plain
// decimal number (a leading "+" allowed), the minor part that number when it
// parses and 0 otherwise, also when it is missing. "14.6.1" is (14, 6), "14"
// (14, 0).
std::optional<MacosVersion> parse_macos_version(std::string_view text);

// The running version from `sw_vers -productVersion`; unknown when it did
// not run, failed or printed no version.
std::optional<MacosVersion> macos_version_from(const ProgramRun& run);

// Passes without a minimum, when either version is unknown, and when the
// running one is not lower: "this macOS ({}.{}) is older than the latest
// Morva requires ({}.{}+)" otherwise.
Expected<void, PackageError> check_min_system_version(const std::optional<std::string>& minimum,
                                                      const std::optional<MacosVersion>& running);

}  // namespace morva_mac_engine
