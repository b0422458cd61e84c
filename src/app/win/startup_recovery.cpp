/*
 * Gathers the recoveries of a start into one list and collects their results in one summary. Each
 * entry pairs a name with a closure that fills its own part of the summary, and run_recoveries
 * receives them together. Install transactions stand before staging because the sweep spares the
 * paths of transactions that are still listed.
 */
#include "src/app/win/startup_recovery.hpp"

#include "base/log.hpp"
#include "engines/win/sys.hpp"
#include "src/app/txn/recovery.hpp"
#include "src/app/win/install_location.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

StartupRecoverySummary run_startup_recoveries(OperationLock& lock, Clock& clock,
                                              const NativeThemeRecovery& native_theme) {
  StartupRecoverySummary summary;
  const Recovery recoveries[] = {
      // It logs its own outcome.
      {"native-theme",
       [&] {
         if (native_theme) summary.native_theme = native_theme();
       }},
      {"msix-policy",
       [&] {
         // The package name is handed over as a function, so it is looked up when the recovery
         // asks for it.
         summary.msix_policy =
             recover_msix_policy_journals([&clock] { return morva_win_engine::registered_package_full_name(clock); });
         if (const auto& m = summary.msix_policy; m.failed != 0)
           LOG_WARN(kShellLogTarget, "MSIX policy recovery finished scanned={} committed={} rolled_back={} failed={}",
                    m.scanned, m.committed, m.rolled_back, m.failed);
       }},
      {"install-transactions",
       [&] {
         summary.install = recover_install_transactions(lock, clock);
         if (const auto& i = summary.install; i.kept_manual != 0 || i.failed != 0)
           LOG_WARN(kShellLogTarget,
                    "install transaction recovery finished scanned={} continued={} rolled_back={} completed={} "
                    "cleared={} kept_manual={} failed={}",
                    i.scanned, i.continued, i.rolled_back, i.completed, i.cleared, i.kept_manual, i.failed);
       }},
      {"staging",
       [&] {
         const std::vector<std::string> roots = known_install_roots();
         // The transactions are listed when this entry runs, not when the array is built, so the
         // list reflects what earlier entries have settled.
         summary.staging = cleanup_staging(lock, list_install_transactions(),
                                           std::vector<std::filesystem::path>(roots.begin(), roots.end()), clock);
         // A sweep skipped for a busy lock has no failures and gives no warning here.
         if (const auto& s = summary.staging; s.failed != 0)
           LOG_WARN(kShellLogTarget, "staging cleanup completed with failures scanned={} removed={} failed={}",
                    s.scanned, s.removed, s.failed);
       }},
  };
  // The closures hold references to `summary`, `lock` and `clock`, so they must finish before this
  // function returns.
  run_recoveries(recoveries);
  return summary;
}

}  // namespace morva
