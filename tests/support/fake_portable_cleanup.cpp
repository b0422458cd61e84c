#include "tests/support/fake_portable_cleanup.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace morva::testing {

using morva_win_engine::EngineError;
using morva_win_engine::PortableUninstallReport;

PortableUninstallReport FakePortableCleanup::report(std::vector<std::string> notes) {
  PortableUninstallReport out;
  out.success = true;
  out.partial = std::any_of(notes.begin(), notes.end(),
                            [](const std::string& note) { return text::contains(note, "cleanup failed"); });
  out.removed_shortcut = !out.partial;
  out.removed_uninstall_entry = !out.partial;
  out.message = std::string(out.partial ? morva_win_engine::kPortableCleanupCompletedWithWarnings
                                        : morva_win_engine::kPortableCleanupCompleted);
  out.notes = std::move(notes);
  return out;
}

FakePortableCleanup& FakePortableCleanup::with_metadata_result(Expected<PortableUninstallReport, EngineError> result) {
  std::lock_guard lock(mutex_);
  metadata_ = std::move(result);
  return *this;
}

FakePortableCleanup& FakePortableCleanup::with_purge_result(Expected<UserDataPurge, EngineError> result,
                                                            std::vector<std::string> warnings) {
  std::lock_guard lock(mutex_);
  purge_ = std::move(result);
  purge_warnings_ = std::move(warnings);
  return *this;
}

int FakePortableCleanup::metadata_calls() const {
  std::lock_guard lock(mutex_);
  return metadata_calls_;
}

int FakePortableCleanup::purge_calls() const {
  std::lock_guard lock(mutex_);
  return purge_calls_;
}

Expected<PortableUninstallReport, EngineError> FakePortableCleanup::remove_shortcut_and_uninstall_entry(bool) {
  std::lock_guard lock(mutex_);
  ++metadata_calls_;
  return metadata_;
}

Expected<UserDataPurge, EngineError> FakePortableCleanup::purge_user_data(std::vector<std::string>& warnings) {
  std::lock_guard lock(mutex_);
  ++purge_calls_;
  warnings.insert(warnings.end(), purge_warnings_.begin(), purge_warnings_.end());
  return purge_;
}

}  // namespace morva::testing
