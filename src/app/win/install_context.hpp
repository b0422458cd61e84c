#pragma once
// The context of the install flow (msix_install.hpp): what the caller gives
// the install of a staged, verified package, and what its steps leave for
// the steps after them. The portable build (portable_route.hpp) works from
// the same context, whichever step hands over to it.
#include <optional>
#include <string>
#include <vector>

#include "engines/win/msix/installed.hpp"
#include "engines/win/msix/msix_sideload.hpp"
#include "engines/win/reports.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/txn/flow.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/self_update_policy.hpp"
#include "src/app/win/win_records.hpp"

namespace morva {

struct WinInstallHost;

struct InstallContext : FlowContext {
  // A cancel is the Windows cancel flag of `downloads`, which outlives the
  // context.
  explicit InstallContext(const Downloads& downloads);

  // Given by the caller. `previous` is the install found before the
  // operation; the policy and the hook are optional.
  WinInstallHost* host = nullptr;
  WindowsUpdateRequest request;
  WinStageResult stage;
  std::optional<morva_win_engine::InstalledWindowsMorva> previous;
  std::optional<SelfUpdatePolicyTransition> policy;
  PreDeploymentHook hook;

  // Left by the steps.
  bool was_running = false;
  std::string staged;  // the package's path
  // The sideload that led to the portable build, and the failed health
  // check of one that succeeded.
  std::optional<morva_win_engine::MsixSideloadReport> sideload;
  std::optional<morva_win_engine::MsixHealthReport> health;
  // The MSIX policy transaction of the deployment. One whose outcome Windows
  // could not tell stays here until the portable build settles it.
  MsixPolicySlot slot;
  std::vector<std::string> policy_warnings;
  std::optional<WinPerformResult> result;

  // The flow ends with `done`.
  void finish(WinPerformResult done) {
    result = std::move(done);
    FlowContext::finish();
  }
};

}  // namespace morva
