#pragma once
// The macOS engine's reads of app bundles and processes, each one run of a
// system program (started as macos_program names it: no shell, every
// argument one argument, an empty standard input, both streams captured
// whole, waited for without a time limit) read by the rules of sys.hpp. A
// program that cannot be started, a non-zero exit or an empty answer reads
// as absent or false; nothing here fails or logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mac/detection.hpp"
#include "engines/mac/package/macos_version.hpp"
#include "engines/mac/sys.hpp"

namespace morva_mac_engine {

// One run of the system program at `program` ("/usr/bin/lipo", or
// "sw_vers" through the search path).
ProgramRun run_system_program(std::string_view program, std::vector<std::string> args);

// The bundle's CFBundleExecutable, CFBundleIdentifier and
// CFBundleShortVersionString; absent, without a run, when its Info.plist
// cannot be examined.
std::optional<std::string> read_bundle_executable(std::string_view app);
std::optional<std::string> read_bundle_identifier(std::string_view app);
std::optional<std::string> read_bundle_short_version(std::string_view app);
// The bundle's build, only for a bundle of the managed app whose
// CFBundleVersion is a whole number.
std::optional<DetectedInstall> read_bundle_version(std::string_view app);
// The architecture to report for the bundle's main executable (lipo_arch).
std::optional<std::string> bundle_archs(std::string_view app);

// Whether a process runs the bundle's main executable (the bundle resolved
// through its links first).
bool is_app_running(const std::filesystem::path& app);
// The processes running the bundle's main executable, as pgrep lists them.
std::vector<uint32_t> app_process_ids(const std::filesystem::path& app);
// Whether a process runs a bundle of the same folder name from below an App
// Translocation folder.
bool is_translocated_instance_running(const std::filesystem::path& app);

// The bundle's LSMinimumSystemVersion (an empty text when PlistBuddy printed
// nothing); absent when PlistBuddy did not run or failed.
std::optional<std::string> read_min_system_version(std::string_view app);
// The running macOS from `sw_vers -productVersion` (through the search
// path); unknown when it did not run, failed or printed no version.
std::optional<MacosVersion> macos_product_version();

// The installs under "/Applications" and "$HOME/Applications", in search
// order, and the one to prefer.
std::vector<DetectedInstall> find_morva_installs();
std::optional<DetectedInstall> select_install_candidate();

}  // namespace morva_mac_engine
