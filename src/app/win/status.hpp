#pragma once
// The Windows install status: the copy of the managed app found on this
// machine, compared with the provenance store's records (managed when a
// record names its folder and version, external otherwise), whether it runs,
// and the record an install writes for the copy it leaves.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/app/store/ancillary.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"

namespace morva {

// The result of install_status.
struct WinStatusResponse {
  std::optional<morva_win_engine::InstalledWindowsMorva> installed;
  std::string status = install_class::kNone;  // "none", "managed" or "external"
  bool running = false;

  bool operator==(const WinStatusResponse&) const = default;
  // Every key; `installed` null when nothing was detected.
  static constexpr auto fields = std::tuple{json::nullable_field("installed", &WinStatusResponse::installed),
                                            json::field("status", &WinStatusResponse::status),
                                            json::field("running", &WinStatusResponse::running)};
};

// First hit wins: a recorded copy in the install root, then a recorded copy
// in each record's folder from newest to oldest, then the registered MSIX
// package (or the copy in the install root, or nothing).
std::optional<morva_win_engine::InstalledWindowsMorva> detect_install_with_records(
    InstallProbe& probe, std::string_view install_root, const std::vector<ManagedRecord>& records);

// A record names the copy's folder (exact text) and its packed version.
bool is_managed_install(const std::vector<ManagedRecord>& records,
                        const morva_win_engine::InstalledWindowsMorva& installed);

// Loads the store, detects, classifies and checks whether the copy runs.
// Only the request's install root is used. Never fails.
WinStatusResponse install_status(InstallProbe& probe, const WindowsUpdateRequest& request);

// `known` when given, else what install_status detects for the request.
std::optional<morva_win_engine::InstalledWindowsMorva> install_status_or_probe(
    InstallProbe& probe, std::optional<morva_win_engine::InstalledWindowsMorva> known,
    const WindowsUpdateRequest& request);

// Records `installed` (dropping the record of `replaced`, when given) after a
// successful install. Never fails: a failed save is reported in the outcome.
AncillaryOutcome record_provenance_for_install(const std::optional<morva_win_engine::InstalledWindowsMorva>& replaced,
                                               const morva_win_engine::InstalledWindowsMorva& installed,
                                               std::string_view source);

}  // namespace morva
