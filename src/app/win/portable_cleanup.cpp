/*
 * Implements the removal interface twice: one class refuses each call with the same install error,
 * the other passes the calls to the Windows engine. The engine class turns folder strings into
 * paths and supplies the manager's portable host or the grace period. It adds a decision of its
 * own only in the user data purge, where the engine's yes or no is split into three results.
 */
#include "src/app/win/portable_cleanup.hpp"

#include <algorithm>
#include <filesystem>

#include "engines/win/msix/msix_ops.hpp"
#include "engines/win/portable/portable.hpp"
#include "src/app/win/portable_host.hpp"

namespace morva {

using morva_win_engine::EngineError;
using morva_win_engine::PortableUninstallReport;

namespace {

EngineError cleanup_unavailable() { return EngineError::install("portable cleanup is not available yet"); }

}  // namespace

Expected<PortableUninstallReport, EngineError> UnavailablePortableCleanup::remove_shortcut_and_uninstall_entry(bool) {
  return std::unexpected(cleanup_unavailable());
}

// Fails instead of answering NotPresent, so a caller cannot take the purge for one that found
// nothing to delete. The warnings list stays as it was.
Expected<UserDataPurge, EngineError> UnavailablePortableCleanup::purge_user_data(std::vector<std::string>&) {
  return std::unexpected(cleanup_unavailable());
}

Expected<PortableUninstallReport, EngineError> UnavailablePortableCleanup::uninstall_portable(const std::string&,
                                                                                              bool) {
  return std::unexpected(cleanup_unavailable());
}

Expected<void, EngineError> UnavailablePortableCleanup::close_install_processes(const std::string&) {
  return std::unexpected(cleanup_unavailable());
}

Expected<morva_win_engine::MsixRemoveReport, EngineError> UnavailablePortableCleanup::remove_msix_package() {
  return std::unexpected(cleanup_unavailable());
}

Expected<PortableUninstallReport, EngineError> EnginePortableCleanup::remove_shortcut_and_uninstall_entry(
    bool purge_user_data) {
  return morva_win_engine::remove_shortcut_and_uninstall_entry(purge_user_data, manager_portable_host());
}

Expected<UserDataPurge, EngineError> EnginePortableCleanup::purge_user_data(std::vector<std::string>& warnings) {
  // The caller's list may already hold entries, even the same note from an earlier step. With two
  // entries on arrival, the search below starts at index 2 and sees only what this purge added.
  const size_t before = warnings.size();
  const bool deleted = TRY(morva_win_engine::purge_user_data(warnings));
  if (deleted) return UserDataPurge::Deleted;
  // The engine tells a missing home folder by its note.
  const bool no_home = std::find(warnings.begin() + static_cast<std::ptrdiff_t>(before), warnings.end(),
                                 kPurgeWithoutHome) != warnings.end();
  return no_home ? UserDataPurge::NoHomeFolder : UserDataPurge::NotPresent;
}

Expected<PortableUninstallReport, EngineError> EnginePortableCleanup::uninstall_portable(const std::string& install_dir,
                                                                                         bool purge_user_data) {
  return morva_win_engine::uninstall_portable(std::filesystem::path(install_dir), purge_user_data,
                                              manager_portable_host());
}

Expected<void, EngineError> EnginePortableCleanup::close_install_processes(const std::string& install_dir) {
  return morva_win_engine::close_install_processes(morva_win_engine::kUninstallGraceSecs,
                                                   std::filesystem::path(install_dir));
}

Expected<morva_win_engine::MsixRemoveReport, EngineError> EnginePortableCleanup::remove_msix_package() {
  return morva_win_engine::remove_msix_package();
}

}  // namespace morva
