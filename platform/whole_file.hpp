#pragma once
// Reading a whole file into memory.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/expected.hpp"
#include "base/io_error.hpp"

namespace morva::platform {

// The file's bytes; fails with the system's error. A file longer than
// `max_bytes` is refused as InvalidData ("file is larger than {max_bytes}
// bytes") without reading the rest.
Expected<std::string, IoError> read_whole_file(const std::filesystem::path& path,
                                               std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace morva::platform
