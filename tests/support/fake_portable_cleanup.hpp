#pragma once
// A stand-in for the system layer's removal of the managed app and its
// cleanup: answers what the test configured and records the calls.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/app/win/portable_cleanup.hpp"

namespace morva::testing {

class FakePortableCleanup : public PortableCleanup {
 public:
  // A full cleanup with these notes; `partial` when a note says a cleanup
  // failed, as the system layer reports it.
  static morva_win_engine::PortableUninstallReport report(std::vector<std::string> notes = {});

  FakePortableCleanup& with_metadata_result(
      Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> result);
  // The purge's result and the warnings it appends.
  FakePortableCleanup& with_purge_result(Expected<UserDataPurge, morva_win_engine::EngineError> result,
                                         std::vector<std::string> warnings = {});

  // The portable uninstall's answer; by default the tree is removed with
  // everything else ("Portable Morva uninstall completed.").
  FakePortableCleanup& with_uninstall_result(
      Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> result);
  FakePortableCleanup& with_close_result(Expected<void, morva_win_engine::EngineError> result);
  // By default the removal succeeds ("removed").
  FakePortableCleanup& with_msix_remove_result(
      Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> result);

  int metadata_calls() const;
  int purge_calls() const;
  // The removals asked for, in order: "close {dir}", "uninstall {dir}
  // purge={true|false}", "remove-msix".
  std::vector<std::string> removals() const;

  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) override;
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(std::vector<std::string>& warnings) override;
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> uninstall_portable(
      const std::string& install_dir, bool purge_user_data) override;
  Expected<void, morva_win_engine::EngineError> close_install_processes(const std::string& install_dir) override;
  Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> remove_msix_package() override;

 private:
  mutable std::mutex mutex_;
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> metadata_ = report();
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_ = UserDataPurge::Deleted;
  std::vector<std::string> purge_warnings_;
  std::optional<Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>> uninstall_;
  Expected<void, morva_win_engine::EngineError> close_;
  Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> msix_remove_ =
      morva_win_engine::MsixRemoveReport{true, "removed", std::nullopt, {}};
  int metadata_calls_ = 0;
  int purge_calls_ = 0;
  std::vector<std::string> removals_;
};

}  // namespace morva::testing
