// The install transaction journal's reader.
#include "src/app/win/install_tx.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(install_journal) {
  const auto journal = morva::parse_install_transaction(data);
  if (!journal) return;
  // What the writer writes, the reader reads back.
  const auto again = morva::parse_install_transaction(morva::serialize_install_transaction(*journal));
  FUZZ_CHECK(again && *again == *journal);
}
