// The release source's checksums list.
#include <algorithm>

#include "engines/win/fetch/checksums.hpp"
#include "tests/fuzz/fuzz_target.hpp"

// Reads the input as a whole list, then selects one package's digest from the same bytes and holds
// it to that list.
MORVA_FUZZ_TARGET(checksums) {
  const auto entries = morva_win_engine::parse_checksums(data);
  if (entries) {
    for (const auto& entry : *entries) {
      FUZZ_CHECK(entry.sha256.size() == 64);
      // Uppercase hex fails here, so an accepted entry must hold its digest in lower case.
      FUZZ_CHECK(std::all_of(entry.sha256.begin(), entry.sha256.end(),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    }
  }
  const auto digest = morva_win_engine::select_msix_checksum(data, "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t");
  if (digest) {
    // The digest is one of the list's.
    FUZZ_CHECK(entries);
    FUZZ_CHECK(std::any_of(entries->begin(), entries->end(), [&](const auto& e) { return e.sha256 == *digest; }));
  }
}
