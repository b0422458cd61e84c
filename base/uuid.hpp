#pragma once
// Random tokens and random (version 4) UUIDs from the system's random source.
//
// When the source fails there is no UUID: a name or token made from the clock
// or a weaker generator could be guessed, so the caller reports the failure
// instead of going on.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace morva {

// A random 64-bit number (for one-time tokens such as page nonces).
Expected<uint64_t, std::string> random_u64();

// "0f8fad5b-d9cb-469f-a165-70867728950e": lower case, with hyphens.
Expected<std::string, std::string> random_uuid();

// The same 32 hexadecimal digits without hyphens.
Expected<std::string, std::string> random_uuid_hex();

// Whether `text` is a UUID written as random_uuid writes one: 36
// characters, lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12
// joined by hyphens. Nothing else (no separator, dot or capital) passes, so
// such a text is safe as a file name component.
bool is_uuid_text(std::string_view text);

}  // namespace morva
