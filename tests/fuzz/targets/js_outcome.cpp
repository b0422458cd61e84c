// The native hot apply's answers as they come back from the renderer: one
// JSON text. An outcome is read only from an object with a boolean `ok`
// and no repeated key; what it keeps of it reads back equal.
#include <string>

#include "base/json.hpp"
#include "engines/theme/native/hot.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(js_outcome) {
  using morva::json::Json;
  const auto outcome = morva_theme_engine::read_js_outcome(data);
  const auto strict = morva::json::parse(data);
  if (!outcome) {
    FUZZ_CHECK(!outcome.error().empty());
    return;
  }
  // Read only where the checked reader reads an object with a boolean ok.
  FUZZ_CHECK(strict.has_value() && strict->is_object());
  const Json* ok = morva::json::find(*strict, "ok");
  FUZZ_CHECK(ok && ok->is_boolean() && ok->get<bool>() == outcome->ok);
  if (outcome->values) FUZZ_CHECK(outcome->values->is_object() && *outcome->values == (*strict)["values"]);
  // The record written and read again is the same outcome.
  const auto again = morva_theme_engine::read_js_outcome(morva::json::compact(morva::json::to_json(*outcome)));
  FUZZ_CHECK(again.has_value() && *again == *outcome);
}
