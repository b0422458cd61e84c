#pragma once
// The code-signature and Gatekeeper gate over an app bundle taken from a
// package, as rules over the runs of codesign and spctl: the signature is
// intact, the bundle is the managed app, its team is the maker's and
// Gatekeeper accepts it. Check failures are Signature errors, programs that
// did not start Io errors.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engines/mac/sys.hpp"

namespace morva_mac_engine {

inline constexpr std::string_view kCodesignLogTarget = "morva_mac_engine::codesign";
inline constexpr std::string_view kCodesign = "/usr/bin/codesign";
inline constexpr std::string_view kSpctl = "/usr/sbin/spctl";

// The bundle as the gate's log lines name it: its last component when that
// is UTF-8, else "Morva.app".
std::string gate_display_name(const std::filesystem::path& bundle);

// `codesign --verify --deep --strict {bundle}`: passes on exit code 0.
Expected<void, MacUpdateError> codesign_verify_verdict(const ProgramRun& run);

// The bundle's CFBundleIdentifier (absent when unreadable) against the
// managed app's; the maker's chat app is named as such.
Expected<void, MacUpdateError> bundle_identity_verdict(const std::optional<std::string>& identifier);

// The team of `codesign -dv --verbose=2 {bundle}`: the rest of the first
// line of its standard error that begins with "TeamIdentifier=", trimmed;
// the exit code is not looked at.
Expected<std::string, MacUpdateError> codesign_team_identifier(const ProgramRun& run);

// The signature's team against the maker's.
Expected<void, MacUpdateError> team_verdict(std::string_view team);

// The open files a Gatekeeper assessment of a large bundle may need.
inline constexpr uint64_t kGatekeeperOpenFiles = 4096;

// `spctl --assess --type execute {bundle}`: passes on exit code 0; a
// refusal for lack of open files says how to get past it.
Expected<void, MacUpdateError> gatekeeper_verdict(const ProgramRun& run, std::string_view bundle);

// The whole gate, its steps in this order, the first failure ending it
// (logged once at error level): codesign's deep strict verification, the
// bundle's identity, the signature's team, Gatekeeper's assessment (with
// the open-file limit raised first).
Expected<void, MacUpdateError> codesign_gate(const std::filesystem::path& bundle);

}  // namespace morva_mac_engine
