// The answer of the installed-package query.
#include "base/json.hpp"
#include "engines/win/msix/installed.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(package_listing) {
  const auto answer = morva::json::parse(data);
  if (!answer) return;
  const auto record = morva_win_engine::InstalledWindowsMorva::from_json(*answer);
  if (!record) return;
  // What the writer writes, the reader reads back.
  const auto again = morva_win_engine::InstalledWindowsMorva::from_json(morva::json::to_json(*record));
  FUZZ_CHECK(again && *again == *record);
}
