#pragma once
// A stand-in for the system layer's cleanup of a portable copy: answers what
// the test configured and counts the calls.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/app/ops/ancillary_retry.hpp"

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

  int metadata_calls() const;
  int purge_calls() const;

  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) override;
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(std::vector<std::string>& warnings) override;

 private:
  mutable std::mutex mutex_;
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> metadata_ = report();
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_ = UserDataPurge::Deleted;
  std::vector<std::string> purge_warnings_;
  int metadata_calls_ = 0;
  int purge_calls_ = 0;
};

}  // namespace morva::testing
