#include "src/app/mac/mac_records.hpp"

#include <cmath>

#include <fmt/format.h>

namespace morva {

void to_json(json::Json& out, const FiniteOrNull& number) {
  out = std::isfinite(number.value) ? json::Json(number.value) : json::Json(nullptr);
}

Expected<MacPerformResumeExpectation, std::string> mac_perform_resume_expectation_from_json(const json::Json& value) {
  return json::from_json_or_array<MacPerformResumeExpectation>(value);
}

}  // namespace morva
