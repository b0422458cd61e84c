#pragma once
// Random (version 4) UUIDs from the system's random source.
//
// When the source fails there is no UUID: a name or token made from the clock
// or a weaker generator could be guessed, so the caller reports the failure
// instead of going on.
#include <string>

#include "base/expected.hpp"

namespace morva {

// "0f8fad5b-d9cb-469f-a165-70867728950e": lower case, with hyphens.
Expected<std::string, std::string> random_uuid();

// The same 32 hexadecimal digits without hyphens.
Expected<std::string, std::string> random_uuid_hex();

}  // namespace morva
