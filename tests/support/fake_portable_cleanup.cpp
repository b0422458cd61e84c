/*
 * Plays back configured results for cleanup and removal, with one mutex guarding results, counters
 * and log. Metadata cleanup and purge are only counted, while close, uninstall and package removal
 * share one ordered list, so a test can check that closing came before uninstalling. Each call is
 * noted before its result is returned, so failing calls show up as well. A configured result stays
 * in place and is given again on every later call.
 */
#include "tests/support/fake_portable_cleanup.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva::testing {

using morva_win_engine::EngineError;
using morva_win_engine::PortableUninstallReport;

// The notes alone decide the outcome: {"shortcut cleanup failed"} gives partial = true, both
// removed flags false and the warnings message, while no notes give a full cleanup. success is
// true either way.
PortableUninstallReport FakePortableCleanup::report(std::vector<std::string> notes) {
  PortableUninstallReport out;
  out.success = true;
  out.partial = std::any_of(notes.begin(), notes.end(),
                            [](const std::string& note) { return text::contains(note, "cleanup failed"); });
  out.removed_shortcut = !out.partial;
  out.removed_uninstall_entry = !out.partial;
  out.message = std::string(out.partial ? morva_win_engine::kPortableCleanupCompletedWithWarnings
                                        : morva_win_engine::kPortableCleanupCompleted);
  // Moved only here, since the scan for partial above still has to read the notes.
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

// The purge flag is ignored: it is neither recorded nor reflected in the answer.
Expected<PortableUninstallReport, EngineError> FakePortableCleanup::remove_shortcut_and_uninstall_entry(bool) {
  std::lock_guard lock(mutex_);
  ++metadata_calls_;
  return metadata_;
}

Expected<UserDataPurge, EngineError> FakePortableCleanup::purge_user_data(std::vector<std::string>& warnings) {
  std::lock_guard lock(mutex_);
  ++purge_calls_;
  // Appends, so warnings the caller already collected survive; they are added even when the
  // configured purge result is an error.
  warnings.insert(warnings.end(), purge_warnings_.begin(), purge_warnings_.end());
  return purge_;
}

FakePortableCleanup& FakePortableCleanup::with_uninstall_result(Expected<PortableUninstallReport, EngineError> result) {
  std::lock_guard lock(mutex_);
  uninstall_ = std::move(result);
  return *this;
}

FakePortableCleanup& FakePortableCleanup::with_close_result(Expected<void, EngineError> result) {
  std::lock_guard lock(mutex_);
  close_ = std::move(result);
  return *this;
}

FakePortableCleanup& FakePortableCleanup::with_msix_remove_result(
    Expected<morva_win_engine::MsixRemoveReport, EngineError> result) {
  std::lock_guard lock(mutex_);
  msix_remove_ = std::move(result);
  return *this;
}

std::vector<std::string> FakePortableCleanup::removals() const {
  std::lock_guard lock(mutex_);
  return removals_;
}

Expected<PortableUninstallReport, EngineError> FakePortableCleanup::uninstall_portable(const std::string& install_dir,
                                                                                       bool purge_user_data) {
  std::lock_guard lock(mutex_);
  removals_.push_back(fmt::format("uninstall {} purge={}", install_dir, purge_user_data));
  // A configured result is returned as it stands, without the install folder or purge flag of this
  // call. Only the default report below is filled in from the arguments.
  if (uninstall_) return *uninstall_;
  PortableUninstallReport out = report();
  out.install_root = install_dir;
  out.removed_files = true;
  out.purged_user_data = purge_user_data;
  out.message = "Portable Morva uninstall completed.";
  return out;
}

// Succeeds unless with_close_result set an error, because a default-constructed Expected<void>
// holds success.
Expected<void, EngineError> FakePortableCleanup::close_install_processes(const std::string& install_dir) {
  std::lock_guard lock(mutex_);
  removals_.push_back("close " + install_dir);
  return close_;
}

Expected<morva_win_engine::MsixRemoveReport, EngineError> FakePortableCleanup::remove_msix_package() {
  std::lock_guard lock(mutex_);
  removals_.push_back("remove-msix");
  return msix_remove_;
}

}  // namespace morva::testing
