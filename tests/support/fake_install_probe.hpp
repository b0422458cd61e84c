#pragma once
// A stand-in for the Windows system layer's install detection: answers from
// what the test configured and records every call in order.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/app/win/install_probe.hpp"

namespace morva::testing {

class FakeInstallProbe : public InstallProbe {
 public:
  struct Call {
    std::string op;    // "detect", "msix" or "running"
    std::string path;  // the folder or install root it was asked about

    bool operator==(const Call&) const = default;
  };

  // A portable copy as detection reports it.
  static morva_win_engine::InstalledWindowsMorva portable(std::string path, std::string version);
  // A registered package as detection reports it.
  static morva_win_engine::InstalledWindowsMorva msix(std::string path, std::string version);

  // detect_windows_install(folder) answers `install` (matched by exact text).
  FakeInstallProbe& with_install(std::string folder, morva_win_engine::InstalledWindowsMorva install);
  // find_installed_msix answers `install`. Without this it answers, like the
  // system does with no package registered, the copy in the install root.
  FakeInstallProbe& with_msix(std::optional<morva_win_engine::InstalledWindowsMorva> install);
  // is_install_running(folder) answers true.
  FakeInstallProbe& with_running(std::string folder);
  // is_install_running fails with `error`.
  FakeInstallProbe& with_failing_running_check(morva_win_engine::EngineError error);

  std::vector<Call> calls() const;

  std::optional<morva_win_engine::InstalledWindowsMorva> detect_windows_install(std::string_view folder) override;
  std::optional<morva_win_engine::InstalledWindowsMorva> find_installed_msix(std::string_view install_root) override;
  Expected<bool, morva_win_engine::EngineError> is_install_running(std::string_view folder) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, morva_win_engine::InstalledWindowsMorva, std::less<>> installs_;
  std::optional<std::optional<morva_win_engine::InstalledWindowsMorva>> msix_;
  std::set<std::string, std::less<>> running_;
  std::optional<morva_win_engine::EngineError> running_failure_;
  std::vector<Call> calls_;
};

}  // namespace morva::testing
