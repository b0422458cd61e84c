#pragma once
// The install routine a proven package is handed to (MSIX sideload with the
// portable fallback) and the managed app's self-update switch, as one
// service of the historical install: the composition root gives the
// engine's, tests may record instead. The reporters, the policy and the hook
// travel with the call.
#include <optional>

#include "base/expected.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/store/install_probe.hpp"
#include "src/app/store/win_request.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/self_update_policy.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

class InstallRoute {
 public:
  virtual ~InstallRoute() = default;

  // Installs the staged, verified package; `previous` is the copy found
  // before. Blocking.
  virtual Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(
      InstallProbe& probe, const WindowsUpdateRequest& request, WinStageResult stage,
      std::optional<morva_win_engine::InstalledWindowsMorva> previous, const PhaseReporter& report_phase,
      const EvidenceReporter& report_evidence, std::optional<SelfUpdatePolicyTransition> policy,
      const PreDeploymentHook& hook) = 0;

  // Switches the managed app's own updater off (true) or on.
  virtual Expected<void, AppError> apply_morva_self_update_policy(bool disabled) = 0;
};

// The routine of this program: msix_install.hpp over the engine, and the
// switch of user_env.hpp.
class EngineInstallRoute final : public InstallRoute {
 public:
  Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(
      InstallProbe& probe, const WindowsUpdateRequest& request, WinStageResult stage,
      std::optional<morva_win_engine::InstalledWindowsMorva> previous, const PhaseReporter& report_phase,
      const EvidenceReporter& report_evidence, std::optional<SelfUpdatePolicyTransition> policy,
      const PreDeploymentHook& hook) override;
  Expected<void, AppError> apply_morva_self_update_policy(bool disabled) override;
};

}  // namespace morva
