// The MSIX policy transaction journal's reader.
#include "src/app/win/msix_policy_tx.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(msix_policy_journal) {
  const auto journal = morva::parse_msix_policy_journal(data);
  if (!journal) return;
  // What the writer writes, the reader reads back.
  const auto again = morva::parse_msix_policy_journal(morva::serialize_msix_policy_journal(*journal));
  FUZZ_CHECK(again && *again == *journal);
}
