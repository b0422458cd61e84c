// The native theme's records on disk: the transaction journal and the
// native backup. Whatever a reader accepts, the writer writes so that it
// reads back equal. The first byte picks the reader.
#include "engines/theme/native/records.hpp"
#include "src/app/theme/native_tx.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(theme_tx_records) {
  if (data.empty()) return;
  const std::string_view text = data.substr(1);
  if (data[0] % 2 == 0) {
    const auto journal = morva::parse_theme_journal(text);
    if (!journal) return;
    const auto again = morva::parse_theme_journal(morva::serialize_theme_journal(*journal));
    FUZZ_CHECK(again && *again == *journal);
  } else {
    const auto backup = morva_theme_engine::native_backup_from_slice(text);
    if (!backup) return;
    const std::string written = morva_theme_engine::native_backup_text(*backup);
    FUZZ_CHECK(written.ends_with("}\n"));
    const auto again = morva_theme_engine::native_backup_from_slice(written);
    FUZZ_CHECK(again && *again == *backup);
  }
}
