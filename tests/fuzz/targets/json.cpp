// The checked JSON reader: whole documents, documents whose repeated keys a
// policy decides, and one value at the start of a text.
#include <string>

#include "base/json.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using morva::json::Json;
using morva::json::OnRepeat;

namespace {

// Reads back what the writers make of an accepted value.
void check_rendering(const Json& value) {
  const auto compact = morva::json::parse(morva::json::compact(value));
  FUZZ_CHECK(compact && *compact == value);
  const auto pretty = morva::json::parse(morva::json::pretty(value));
  FUZZ_CHECK(pretty && *pretty == value);
}

}  // namespace

MORVA_FUZZ_TARGET(json) {
  const auto whole = morva::json::parse(data);
  if (whole) {
    check_rendering(*whole);
    // A document without repeated keys reads the same under any policy, and
    // as a prefix of itself.
    const auto lenient = morva::json::parse_with_repeats(
        data, [](std::span<const std::string>, std::string_view) { return OnRepeat::LastWins; });
    FUZZ_CHECK(lenient && *lenient == *whole);
    const auto prefix = morva::json::parse_prefix(data);
    FUZZ_CHECK(prefix && *prefix == *whole);
  }

  // A policy that refuses a repeat deep down or of an odd-length key.
  const auto mixed = morva::json::parse_with_repeats(data, [](std::span<const std::string> path, std::string_view key) {
    return path.size() > 2 || key.size() % 2 ? OnRepeat::Refuse : OnRepeat::LastWins;
  });
  if (mixed) check_rendering(*mixed);

  const auto prefix = morva::json::parse_prefix(data);
  if (prefix) check_rendering(*prefix);
}
