#include "src/app/mac/mac_records.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>

namespace morva {

void to_json(json::Json& out, const FiniteOrNull& number) {
  out = std::isfinite(number.value) ? json::Json(number.value) : json::Json(nullptr);
}

Expected<MacPerformResumeExpectation, std::string> mac_perform_resume_expectation_from_json(const json::Json& value) {
  return json::from_json_or_array<MacPerformResumeExpectation>(value);
}

Expected<std::string, std::string> serialize_mac_status(const MacInstallStatus& status) {
  try {
    return json::compact(json::to_json(status));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

json::Json to_json(const InstalledMacMorva& installed) { return json::to_json(installed); }
json::Json to_json(const MacUpdatePlan& plan) { return json::to_json(plan); }
json::Json to_json(const MacPlanResponse& response) { return json::to_json(response); }
json::Json to_json(const MacStageResult& result) { return json::to_json(result); }
json::Json to_json(const MacPerformResult& result) { return json::to_json(result); }
json::Json to_json(const MacUninstallResult& result) { return json::to_json(result); }
json::Json to_json(const MacInstallStatus& status) { return json::to_json(status); }

}  // namespace morva
