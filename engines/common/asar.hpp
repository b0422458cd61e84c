#pragma once
// The header of an app.asar archive: where it sits, where its JSON begins,
// and the place of the package.json it lists. The bytes come from outside
// (an install folder, a package not yet installed), so every size is checked
// by the caller against what the file holds, and the readers never fail
// otherwise than by giving no answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morva_engine {

// The largest app.asar header that is read.
inline constexpr uint64_t kMaxAsarHeaderBytes = 16 * 1024 * 1024;

// Where the header sits, from the archive's first two words.
struct AsarHeaderPlace {
  uint64_t start = 0;  // 8 when the first word is 4, else 4
  uint64_t size = 0;
};
AsarHeaderPlace asar_header_place(const unsigned char* first8);

// Where in an app.asar's header bytes the header JSON begins: the first "{"
// from which one JSON value reads (whatever follows it is ignored), found in
// one pass over the bytes.
std::optional<size_t> find_asar_header(std::string_view header);

// One file listed by the header.
struct AsarEntry {
  uint64_t offset = 0;  // from the end of the header
  uint64_t size = 0;
};

// files."package.json" of the header, read from the first start found as
// the JSON reader reads it (the last of repeated names wins, names compared
// after their escapes, nesting limited as there). Should the reader refuse
// what the search took for a value, the search goes on after it.
std::optional<AsarEntry> asar_package_json_entry(std::string_view header);

}  // namespace morva_engine
