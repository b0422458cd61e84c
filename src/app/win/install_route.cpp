#include "src/app/win/install_route.hpp"

#include "src/app/store/user_env.hpp"
#include "src/app/win/msix_install.hpp"
#include "src/app/win/portable_route.hpp"

namespace morva {

Expected<WinPerformResult, AppError> EngineInstallRoute::install_msix_with_portable_fallback(
    InstallProbe& probe, const WindowsUpdateRequest& request, WinStageResult stage,
    std::optional<morva_win_engine::InstalledWindowsMorva> previous, const PhaseReporter& report_phase,
    const EvidenceReporter& report_evidence, std::optional<SelfUpdatePolicyTransition> policy,
    const PreDeploymentHook& hook) {
  WinInstallHost host = windows_install_host(probe);
  return morva::install_msix_with_portable_fallback(host, request, std::move(stage), std::move(previous), report_phase,
                                                    report_evidence, policy, hook);
}

Expected<void, AppError> EngineInstallRoute::apply_morva_self_update_policy(bool disabled) {
  return morva::apply_morva_self_update_policy(disabled);
}

}  // namespace morva
