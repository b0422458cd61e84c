#pragma once
// Version texts a.b.c.d as four numbers, and packed into one 64-bit value for
// comparison and storage.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morva_win_engine {

using VersionParts = std::array<uint64_t, 4>;

std::optional<VersionParts> parse_version_parts(std::string_view text);

// 16 bits a part, the first part highest, each part limited to 65535; 0 for
// a text that is no version.
uint64_t pack_version(std::string_view text);

}  // namespace morva_win_engine
