#pragma once
// The managed app's copy on macOS as the manager sees it: which copy is the
// one it manages, what its bundle says, whether it runs; adopting a copy;
// and the follow-up steps a retry re-runs. Everything reads the bundles
// afresh through the engine's probes, on the calling thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "src/app/mac/mac_records.hpp"
#include "src/app/ops/ancillary_retry.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The copy a managed record names (newest record first, matched by exact
// path and current build), else the preferred candidate of the standard
// application folders. Never fails.
std::optional<InstalledMacMorva> detect_mac_install();

// The bundle's facts; unreadable ones take their fallbacks ("x86_64", "",
// no time).
InstalledMacMorva read_mac_bundle_info(std::string_view path, uint64_t build);

// The detected copy, whether a record matches it, whether it runs and, for
// an external copy, every candidate when there are several.
MacInstallStatus mac_install_status();

// A bundle the user picked, as it would be adopted: refusals are internal
// errors with the texts the interface shows.
Expected<InstalledMacMorva, AppError> verify_selected_mac_app(std::string_view path);
// Refuses while a copy of the same folder name runs from an App
// Translocation location.
Expected<void, AppError> refuse_translocated_instance(const std::filesystem::path& path);

// Records the copy as "adopted-external" (its path's records replaced) and
// answers the status afterwards.
Expected<MacInstallStatus, AppError> adopt_selected_install_macos(std::string_view path);
Expected<MacInstallStatus, AppError> adopt_external_install_macos();

// The follow-up steps "record_provenance", "clear_provenance" and (when
// allowed) "purge_user_data", in that order whatever the order asked, each
// once; an internal error when none of them ran.
Expected<AncillaryRetryResult, AppError> run_ancillary_actions_macos(const std::vector<std::string>& actions,
                                                                     const std::optional<std::string>& path,
                                                                     bool purge_allowed);

}  // namespace morva
