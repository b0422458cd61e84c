#pragma once
// The install routine a proven package is handed to (MSIX sideload with the
// portable fallback) and the managed app's self-update switch, as one
// service: the composition root gives the routine of this build, tests give
// their own. The reporters, the policy and the hook travel with the call.
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/store/win_request.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// What an install flow tells the operation lock about changes on disk.
enum class OperationEvidence { MutationStarted, MutationRolledBack, OutcomeAmbiguous };

using PhaseReporter = std::function<void(OperationPhase)>;
using EvidenceReporter = std::function<void(OperationEvidence)>;
// Runs right before anything is deployed; its failure stops the install.
using PreDeploymentHook = std::function<Expected<void, AppError>()>;

// The managed app's self-update switch before and wanted after an install.
struct SelfUpdatePolicyTransition {
  bool previous_disabled = false;
  bool requested_disabled = false;

  bool operator==(const SelfUpdatePolicyTransition&) const = default;
  static constexpr std::string_view record_name = "SelfUpdatePolicyTransition";
  static constexpr auto fields =
      std::tuple{json::field("previousDisabled", &SelfUpdatePolicyTransition::previous_disabled),
                 json::field("requestedDisabled", &SelfUpdatePolicyTransition::requested_disabled)};
};

class InstallRoute {
 public:
  virtual ~InstallRoute() = default;

  // Installs the staged, verified package; `previous` is the copy found
  // before. Blocking.
  virtual Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(
      const WindowsUpdateRequest& request, WinStageResult stage,
      std::optional<morva_win_engine::InstalledWindowsMorva> previous, const PhaseReporter& report_phase,
      const EvidenceReporter& report_evidence, std::optional<SelfUpdatePolicyTransition> policy,
      const PreDeploymentHook& hook) = 0;

  // Switches the managed app's own updater off (true) or on.
  virtual Expected<void, AppError> apply_morva_self_update_policy(bool disabled) = 0;
};

// A build without the install routine: every install fails before any
// change, and the switch is left as it is.
class UnavailableInstallRoute final : public InstallRoute {
 public:
  Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(
      const WindowsUpdateRequest&, WinStageResult, std::optional<morva_win_engine::InstalledWindowsMorva>,
      const PhaseReporter&, const EvidenceReporter&, std::optional<SelfUpdatePolicyTransition>,
      const PreDeploymentHook&) override {
    return std::unexpected(AppError::internal("Windows install routine is not available in this build"));
  }
  Expected<void, AppError> apply_morva_self_update_policy(bool) override {
    return std::unexpected(AppError::internal("Morva self-update switch is not available in this build"));
  }
};

}  // namespace morva
