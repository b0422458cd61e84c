#pragma once
// The manager's view of the Windows system layer: finding an installed copy
// of the managed app and telling whether it runs. The composition root builds
// one and hands it to the commands that use it; tests hand over a fake.
#include <optional>
#include <string_view>

#include "base/expected.hpp"
#include "engines/win/error.hpp"
#include "engines/win/msix/installed.hpp"

namespace morva {

class InstallProbe {
 public:
  virtual ~InstallProbe() = default;

  // The portable copy in `folder`, or nothing. Never fails.
  virtual std::optional<morva_win_engine::InstalledWindowsMorva> detect_windows_install(std::string_view folder) = 0;

  // The registered MSIX package (newest first) or, when none is registered,
  // the copy in `install_root`, or nothing. Never fails.
  virtual std::optional<morva_win_engine::InstalledWindowsMorva> find_installed_msix(std::string_view install_root) = 0;

  // Whether a process other than this one runs from `folder` or below it.
  // Fails only when the process list cannot be read.
  virtual Expected<bool, morva_win_engine::EngineError> is_install_running(std::string_view folder) = 0;
};

// Finds nothing and reports nothing running.
class NoInstallProbe final : public InstallProbe {
 public:
  std::optional<morva_win_engine::InstalledWindowsMorva> detect_windows_install(std::string_view folder) override;
  std::optional<morva_win_engine::InstalledWindowsMorva> find_installed_msix(std::string_view install_root) override;
  Expected<bool, morva_win_engine::EngineError> is_install_running(std::string_view folder) override;
};

}  // namespace morva
