/*
 * Finds the installed copy, classifies it against the managed records, and writes the record for a
 * new install. Detection and classification use different tests: a folder match is enough to pick
 * a copy, while managed status also needs the version to match. A copy can therefore be found
 * through its record and still be reported as external.
 */
#include "src/app/win/status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engines/win/msix/app_version.hpp"

namespace morva {

using morva_win_engine::InstalledWindowsMorva;

namespace {

// Plain text equality: the same folder spelled with other letter case or a trailing separator
// doesn't match.
bool is_recorded(const std::vector<ManagedRecord>& records, std::string_view path) {
  return std::any_of(records.begin(), records.end(), [&](const ManagedRecord& r) { return r.path == path; });
}

}  // namespace

std::optional<InstalledWindowsMorva> detect_install_with_records(InstallProbe& probe, std::string_view install_root,
                                                                 const std::vector<ManagedRecord>& records) {
  // The found path is checked again because the test is on what the probe reports, not on the
  // folder asked about. An unrecorded copy here doesn't end the search. With root C and records A,
  // B the order is C, B, A, then the MSIX lookup.
  if (auto found = probe.detect_windows_install(install_root); found && is_recorded(records, found->path)) return found;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (auto found = probe.detect_windows_install(record->path); found && is_recorded(records, found->path))
      return found;
  }
  return probe.find_installed_msix(install_root);
}

bool is_managed_install(const std::vector<ManagedRecord>& records, const InstalledWindowsMorva& installed) {
  // Versions are compared in packed form, so a copy updated in place no longer matches its old
  // record and counts as external.
  const uint64_t build = morva_win_engine::pack_version(installed.version);
  return std::any_of(records.begin(), records.end(),
                     [&](const ManagedRecord& r) { return r.path == installed.path && r.build == build; });
}

WinStatusResponse install_status(InstallProbe& probe, const WindowsUpdateRequest& request) {
  const auto store = current_provenance();

  WinStatusResponse response;
  response.installed = detect_install_with_records(probe, request.install_root, store.managed);
  if (!response.installed) return response;

  const InstalledWindowsMorva& found = *response.installed;
  response.status = is_managed_install(store.managed, found) ? install_class::kManaged : install_class::kExternal;
  // A failed process check only means we cannot tell; the status stands.
  response.running = probe.is_install_running(found.path).value_or(false);
  return response;
}

std::optional<InstalledWindowsMorva> install_status_or_probe(InstallProbe& probe,
                                                             std::optional<InstalledWindowsMorva> known,
                                                             const WindowsUpdateRequest& request) {
  if (known) return known;
  return install_status(probe, request).installed;
}

AncillaryOutcome record_provenance_for_install(const std::optional<InstalledWindowsMorva>& replaced,
                                               const InstalledWindowsMorva& installed, std::string_view source) {
  AncillaryOutcome outcome = ancillary_outcome_ok("present", install_class::kManaged);
  outcome.path = installed.path;
  outcome.cleanup = AncillaryStep{"not_applicable", std::nullopt};

  ProvenanceStore store = current_provenance();
  // Erase comes before the new record is added: when the install replaced a copy in the same
  // folder, the reverse order would drop the new record too.
  if (replaced) std::erase_if(store.managed, [&](const ManagedRecord& r) { return r.path == replaced->path; });
  new_managed_record(store, installed.path, morva_win_engine::pack_version(installed.version), source);

  auto saved = save_provenance(store);
  if (saved) return outcome;

  const std::string detail = fmt::format("托管记录保存失败（{}）", saved.error().to_string());
  outcome.provenance = ancillary_step_failed(detail);
  // The install itself stands, but without a saved record the copy is reported as external.
  outcome.install_class = install_class::kExternal;
  outcome.warnings.push_back(fmt::format("{}；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装", detail));
  push_recovery_action(outcome, "record_provenance");
  return outcome;
}

}  // namespace morva
