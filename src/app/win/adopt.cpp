/*
 * Turns an install found on disk into a managed one by writing a provenance record for it and
 * answering with the status read afterwards. Both entry points end in record_adoption and differ
 * in how they find the install: one asks the probe for the request's root, the other checks a
 * folder the user picked. A failed check returns before the store is loaded, so nothing is written
 * then.
 */
#include "src/app/win/adopt.hpp"

#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_win_engine::InstalledWindowsMorva;

namespace {

AppError refused(std::string_view message) { return AppError::internal(std::string(message)); }

// The record of an adoption, then the status it leads to.
Expected<WinStatusResponse, AppError> record_adoption(InstallProbe& probe, const WindowsUpdateRequest& request,
                                                      const InstalledWindowsMorva& installed) {
  ProvenanceStore store = load_provenance().store;
  new_managed_record(store, installed.path, morva_win_engine::pack_version(installed.version),
                     record_source::kAdoptedExternal);
  // A failed save returns here, so no status is reported for a record that was not stored.
  TRY(save_provenance(store));
  return install_status(probe, request);
}

}  // namespace

Expected<InstalledWindowsMorva, AppError> check_install_folder(InstallProbe& probe, std::string_view path) {
  std::error_code ec;
  // With the error_code overload a missing path comes back as a status rather than an exception,
  // and both checks below use this one lookup.
  const fs::file_status status = fs::status(fs::path(std::string(path)), ec);
  if (!fs::exists(status)) return std::unexpected(refused(kPickedMissing));
  if (!fs::is_directory(status)) return std::unexpected(refused(kPickedNotFolder));
  auto installed = probe.detect_windows_install(path);
  if (!installed) return std::unexpected(refused(kPickedNotMorva));
  if (text::trim(installed->version).empty() || installed->version == "0.0.0.0")
    return std::unexpected(refused(kPickedNoVersion));
  return std::move(*installed);
}

Expected<WinStatusResponse, AppError> adopt_external_install_windows(InstallProbe& probe,
                                                                     const WindowsUpdateRequest& request) {
  const auto installed = probe.find_installed_msix(request.install_root);
  if (!installed) return std::unexpected(refused(kNothingToAdopt));
  LOG_INFO(kWinUpdateLogTarget, "Windows adopt external install path={}", installed->path);
  return record_adoption(probe, request, *installed);
}

Expected<WinStatusResponse, AppError> adopt_selected_install_windows(InstallProbe& probe,
                                                                     const WindowsUpdateRequest& request,
                                                                     std::string_view path) {
  const InstalledWindowsMorva installed = TRY(check_install_folder(probe, path));
  LOG_INFO(kWinUpdateLogTarget, "Windows adopt selected install path={}", installed.path);
  return record_adoption(probe, request, installed);
}

}  // namespace morva
