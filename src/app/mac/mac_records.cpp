/*
 * Writes the macOS records as JSON and reads the update expectation back, using the field lists
 * the records declare.
 */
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
    // An exception from building or writing the JSON becomes the error's text.
    return json::compact(json::to_json(status));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace morva
