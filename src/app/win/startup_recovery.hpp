#pragma once
// The Windows recoveries of a start, one ordered list (src/app/txn/recovery.hpp):
// the MSIX policy journals, the install journals (under the operation
// lock), then the sweep of the staging area, which leaves alone what
// unfinished journals protect. Each runs after the one before, whatever
// that one reported; problems are counted and logged, never raised.
#include "base/clock.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/win/install_recovery.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/app/win/staging.hpp"

namespace morva {

struct StartupRecoverySummary {
  MsixPolicyRecoverySummary msix_policy;
  InstallRecoverySummary install;
  StagingCleanupSummary staging;
};

// Blocking: PowerShell is asked which MSIX package is registered when a
// policy journal waits.
StartupRecoverySummary run_startup_recoveries(OperationLock& lock, Clock& clock = system_clock());

}  // namespace morva
