#pragma once
// The recoveries of a start, one ordered list (src/app/txn/recovery.hpp):
// the native theme's transaction and try-on stash (theme orchestration
// hands it in, as it lies above this folder), the MSIX policy journals, the install journals (under the operation
// lock), then the sweep of the staging area, which leaves alone what
// unfinished journals protect. Each runs after the one before, whatever
// that one reported; problems are counted and logged, never raised.
#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/win/install_recovery.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/app/win/staging.hpp"

namespace morva {

// What the native theme's recovery did.
struct NativeThemeRecoverySummary {
  // The action taken on an unfinished transaction: "MarkRolledBack",
  // "RestorePreimage" or "RequireManual"; none when there was none.
  std::optional<std::string> action;
  // The display text of a recovery that failed.
  std::optional<std::string> failure;
  // A leftover try-on stash: none found, kept (a theme is recorded or the
  // app runs), put back, or its restore failed (kept too).
  enum class Stash { None, Kept, Restored, Failed } stash = Stash::None;
};
using NativeThemeRecovery = std::function<NativeThemeRecoverySummary()>;

struct StartupRecoverySummary {
  NativeThemeRecoverySummary native_theme;
  MsixPolicyRecoverySummary msix_policy;
  InstallRecoverySummary install;
  StagingCleanupSummary staging;
};

// Blocking: PowerShell is asked which MSIX package is registered when a
// policy journal waits. `native_theme` (the theme service's
// recover_native_theme_tx) runs first, when given.
StartupRecoverySummary run_startup_recoveries(OperationLock& lock, Clock& clock = system_clock(),
                                              const NativeThemeRecovery& native_theme = {});

}  // namespace morva
