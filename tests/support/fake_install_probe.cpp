/*
 * Answers the three detection queries from state set beforehand, with one mutex guarding that
 * state and the call log. The with_ methods store an answer and return the object, so a test can
 * chain them. Each query logs its call before it looks up the answer, so calls that find nothing
 * or fail are in the log too.
 */
#include "tests/support/fake_install_probe.hpp"

namespace morva::testing {

using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;

InstalledWindowsMorva FakeInstallProbe::portable(std::string path, std::string version) {
  InstalledWindowsMorva install;
  install.path = std::move(path);
  install.version = std::move(version);
  install.arch = "x64";
  install.source = morva_win_engine::kSourcePortable;
  return install;
}

// Unlike portable(), this leaves arch unset and fills in the package family name.
InstalledWindowsMorva FakeInstallProbe::msix(std::string path, std::string version) {
  InstalledWindowsMorva install;
  install.path = std::move(path);
  install.version = std::move(version);
  install.source = morva_win_engine::kSourceMsix;
  install.package_family_name = "Tavren.Morva_8wekyb3d8bbwe";
  return install;
}

FakeInstallProbe& FakeInstallProbe::with_install(std::string folder, InstalledWindowsMorva install) {
  std::lock_guard lock(mutex_);
  // A second install for the same folder replaces the first.
  installs_.insert_or_assign(std::move(folder), std::move(install));
  return *this;
}

FakeInstallProbe& FakeInstallProbe::with_msix(std::optional<InstalledWindowsMorva> install) {
  std::lock_guard lock(mutex_);
  // This always fills the outer optional, so passing nullopt configures "no package" and switches
  // off the fallback to the install root.
  msix_ = std::move(install);
  return *this;
}

FakeInstallProbe& FakeInstallProbe::with_running(std::string folder) {
  std::lock_guard lock(mutex_);
  running_.insert(std::move(folder));
  return *this;
}

FakeInstallProbe& FakeInstallProbe::with_failing_running_check(EngineError error) {
  std::lock_guard lock(mutex_);
  running_failure_ = std::move(error);
  return *this;
}

std::vector<FakeInstallProbe::Call> FakeInstallProbe::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<InstalledWindowsMorva> FakeInstallProbe::detect_windows_install(std::string_view folder) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"detect", std::string(folder)});
  // The std::less<> comparator lets the string_view be looked up directly; "C:\Morva" and
  // "C:\Morva\" are different keys.
  const auto found = installs_.find(folder);
  if (found == installs_.end()) return std::nullopt;
  return found->second;
}

std::optional<InstalledWindowsMorva> FakeInstallProbe::find_installed_msix(std::string_view install_root) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"msix", std::string(install_root)});
  if (msix_) return *msix_;
  const auto found = installs_.find(install_root);
  if (found == installs_.end()) return std::nullopt;
  return found->second;
}

Expected<bool, EngineError> FakeInstallProbe::is_install_running(std::string_view folder) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"running", std::string(folder)});
  // A configured failure wins over with_running, whichever folder is asked about.
  if (running_failure_) return std::unexpected(*running_failure_);
  return running_.contains(folder);
}

}  // namespace morva::testing
