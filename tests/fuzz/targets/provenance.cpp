// The provenance store's reader.
#include "src/app/store/provenance.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(provenance) {
  const auto store = morva::parse_provenance(data);
  if (!store) return;
  // What the writer writes, the reader reads back.
  const auto text = morva::serialize_provenance(*store);
  FUZZ_CHECK(text);
  const auto again = morva::parse_provenance(*text);
  FUZZ_CHECK(again && *again == *store);
}
