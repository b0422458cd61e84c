#pragma once
// The release source's checksums list: lines "<sha256> <file name>", and the
// one digest that belongs to the MSIX package of a given moniker.
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using morva::Expected;

struct ChecksumEntry {
  std::string sha256;     // 64 lower-case hexadecimal digits
  std::string file_name;  // leading '*' mode markers removed; may hold folders

  bool operator==(const ChecksumEntry&) const = default;
};

// Blank lines and lines starting with '#' are skipped; the first bad line
// fails the whole list (line numbers count every physical line).
Expected<std::vector<ChecksumEntry>, EngineError> parse_checksums(std::string_view text);

// The digest of the single entry whose last path component is
// "<moniker>.msix" (ASCII case ignored).
Expected<std::string, EngineError> select_msix_checksum(std::string_view text, std::string_view moniker);

}  // namespace morva_win_engine
