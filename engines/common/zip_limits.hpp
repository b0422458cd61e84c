#pragma once
// What an app archive may hold before anything unpacks it, whichever engine
// unpacks it: a bounded number of entries and of bytes in all. Each entry's
// content must be as long as its directory record declares.
#include <cstdint>

namespace morva_engine {

inline constexpr uint64_t kMaxZipEntries = 200'000;
// The sum of the declared sizes: 8 GiB.
inline constexpr uint64_t kMaxZipUnpackedBytes = 8'589'934'592;

}  // namespace morva_engine
