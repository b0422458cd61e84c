// The answer of the Authenticode script.
#include "engines/win/fetch/authenticode.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(authenticode) {
  (void)morva_win_engine::read_authenticode_answer(data, morva_win_engine::expected_store_publisher_subject());
}
