// The try-on stash's strict reader: whatever it accepts, the writer writes
// so that it reads back equal, in the written form (pretty, every key, no
// final line feed).
#include "engines/theme/native/stash.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(tryon_stash) {
  const auto stash = morva_theme_engine::tryon_stash_from_slice(data);
  if (!stash) return;
  const auto written = morva_theme_engine::tryon_stash_text(*stash);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(written->starts_with("{\n  \"savedAt\": ") && written->ends_with("\n}"));
  const auto again = morva_theme_engine::tryon_stash_from_slice(*written);
  FUZZ_CHECK(again && *again == *stash);
}
