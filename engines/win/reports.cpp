/*
 * Turns the two capability enums into fixed lower-case texts, returned as views of string literals
 * that stay valid for the whole run.
 */
#include "engines/win/reports.hpp"

namespace morva_win_engine {

namespace json = morva::json;

std::string_view to_string(CapabilityState state) {
  switch (state) {
    case CapabilityState::Available: return "available";
    case CapabilityState::Unavailable: return "unavailable";
    case CapabilityState::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

std::string_view to_string(CapabilityRecommendation recommendation) {
  return recommendation == CapabilityRecommendation::MsixPreferred ? "msix-preferred" : "portable-fallback";
}

}  // namespace morva_win_engine
