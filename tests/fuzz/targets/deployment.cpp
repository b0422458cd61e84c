// The reports of the deployment scripts: sideload, conflict probe, elevated
// launch and removal.
#include "engines/win/msix/msix_ops.hpp"
#include "engines/win/msix/msix_sideload.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(deployment) {
  (void)morva_win_engine::parse_sideload_report(data);
  (void)morva_win_engine::parse_conflict_report(data);
  (void)morva_win_engine::parse_launch_report(data);
  (void)morva_win_engine::parse_remove_report(data);
}
