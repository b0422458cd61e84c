#pragma once
// SHA-256 digests as 64 lower-case hexadecimal characters.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/io_error.hpp"

namespace morva_engine {

using morva::Expected;

std::string sha256_hex(std::string_view bytes);

// Of a file's bytes, read through one fixed buffer. The error's text names
// the step and the path: "open {path}: {os error}", "read {path}: {os error}".
Expected<std::string, morva::IoError> sha256_file(const std::filesystem::path& path);

}  // namespace morva_engine
