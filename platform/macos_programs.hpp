#pragma once
// The macOS system programs (PlistBuddy, lipo, codesign, spctl, hdiutil,
// ditto, open, pgrep by their absolute paths; sw_vers by its bare name,
// found through the search path) as this host starts them.
//
// On a macOS host the path or name is used as it stands. Other hosts have
// none of these programs: the environment variable MORVA_MACOS_PROGRAMS
// names a folder of programs that play them, each under the program's own
// file name ("/usr/bin/codesign" is "{folder}/codesign"). Without the
// variable every program is the empty path, so starting it fails as when a
// program is missing; a real program of the same path on such a host (a
// Linux "/usr/bin/open") is never started.
#include <cstdint>
#include <string>
#include <string_view>

namespace morva::platform {

inline constexpr std::string_view kMacosProgramsVariable = "MORVA_MACOS_PROGRAMS";

// What to start for the macOS program at `program`.
std::string macos_program(std::string_view program);

// The process's soft limit on open files raised to at least `wanted`
// (never above the hard limit), as a Gatekeeper assessment of a large
// bundle needs it.
enum class OpenFilesLimit { AlreadySufficient, Raised, NotRaised };
OpenFilesLimit raise_open_files_limit(uint64_t wanted);

}  // namespace morva::platform
