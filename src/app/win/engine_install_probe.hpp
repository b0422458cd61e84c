#pragma once
// The install probe backed by the Windows engine itself: detection of a
// portable copy by its folder, the registered MSIX package through
// PowerShell, and the processes that run from an install folder.
#include "src/app/win/install_probe.hpp"

namespace morva {

class EngineInstallProbe final : public InstallProbe {
 public:
  std::optional<morva_win_engine::InstalledWindowsMorva> detect_windows_install(std::string_view folder) override;
  std::optional<morva_win_engine::InstalledWindowsMorva> find_installed_msix(std::string_view install_root) override;
  Expected<bool, morva_win_engine::EngineError> is_install_running(std::string_view folder) override;
};

}  // namespace morva
