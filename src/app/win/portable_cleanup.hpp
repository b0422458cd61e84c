#pragma once
// The Windows system layer's removal of the managed app: the registered
// package or the portable copy with its Start Menu shortcut and Apps &
// Features entry, and the managed app's user data.
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "engines/win/error.hpp"
#include "engines/win/reports.hpp"

namespace morva {

// The warning of a purge for which no home folder is known.
inline constexpr std::string_view kPurgeWithoutHome = "User data purge requested but home directory was not available.";

enum class UserDataPurge {
  Deleted,
  NotPresent,    // there was no user data folder
  NoHomeFolder,  // no home folder is known, so nothing could be looked at
};

// The Windows system layer's removal of the managed app: the registered
// package or the portable copy with its Start Menu shortcut and Apps &
// Features entry, and the managed app's user data. The uninstall and the
// retry of its follow-up steps both go through it. The composition root
// builds one; tests hand over a fake.
class PortableCleanup {
 public:
  virtual ~PortableCleanup() = default;

  // Removes the portable copy's Start Menu shortcut and its per-user
  // uninstall entry (and the user data when asked to).
  virtual Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) = 0;

  // Deletes the managed app's user data folder ".morva" in the user's home
  // folder, appending its warnings (kPurgeWithoutHome without a home folder).
  virtual Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(
      std::vector<std::string>& warnings) = 0;

  // Closes what runs from the folder (30 s grace), deletes the portable copy
  // in it, then its shortcut and uninstall entry, and with `purge_user_data`
  // the user data.
  virtual Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> uninstall_portable(
      const std::string& install_dir, bool purge_user_data) = 0;

  // Closes what runs from the folder, waiting 30 s before forcing it.
  virtual Expected<void, morva_win_engine::EngineError> close_install_processes(const std::string& install_dir) = 0;

  // Removes every registration of the managed app's package for this user;
  // a removal the system refuses is a report with `success` false.
  virtual Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> remove_msix_package() = 0;
};

// A cleanup that is not there: every call fails with the
// install error "portable cleanup is not available yet".
class UnavailablePortableCleanup final : public PortableCleanup {
 public:
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) override;
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(std::vector<std::string>& warnings) override;
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> uninstall_portable(
      const std::string& install_dir, bool purge_user_data) override;
  Expected<void, morva_win_engine::EngineError> close_install_processes(const std::string& install_dir) override;
  Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> remove_msix_package() override;
};

// The cleanup of the Windows engine itself. The shell registrations of a
// portable copy live in the manager's data folder on a host without a
// registry (none known without a data folder).
class EnginePortableCleanup final : public PortableCleanup {
 public:
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) override;
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(std::vector<std::string>& warnings) override;
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> uninstall_portable(
      const std::string& install_dir, bool purge_user_data) override;
  Expected<void, morva_win_engine::EngineError> close_install_processes(const std::string& install_dir) override;
  Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> remove_msix_package() override;
};

}  // namespace morva
