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

// The file's first bytes, at most `max_bytes` of them, whatever its length:
// a caller that allows N bytes asks for N + 1 and refuses a longer answer,
// so a file that grows without end costs no more than that.
Expected<std::string, IoError> read_file_up_to(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace morva::platform
