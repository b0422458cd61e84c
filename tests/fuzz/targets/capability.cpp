// The answer of the capability probe.
#include "engines/win/fetch/capability.hpp"
#include "base/json.hpp"
#include "engines/win/reports.hpp"
#include "tests/fuzz/fuzz_target.hpp"

// Turns any JSON value that parses, object or not, into a capability report and serialises it,
// checking no result.
MORVA_FUZZ_TARGET(capability) {
  const auto answer = morva::json::parse(data);
  if (!answer) return;
  const auto report = morva_win_engine::capability_report_from_answer(*answer);
  (void)morva::json::compact(morva::json::to_json(report));
}
