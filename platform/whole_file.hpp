#pragma once
// Reading a whole file into memory, or through a buffer of the caller's;
// writing a file made for its bytes alone.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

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

// The same bytes handed to `sink` a buffer at a time: every piece but the
// last fills `buffer` (so a buffer of a multiple of N bytes gives pieces of
// multiples of N). Answers how many bytes were read, at most `max_bytes`.
Expected<std::size_t, IoError> read_file_through(const std::filesystem::path& path, std::size_t max_bytes,
                                                 std::span<char> buffer,
                                                 const std::function<void(std::string_view piece)>& sink);

// Writes `bytes` to a file made for them now, for this user alone (mode 0600
// on POSIX): a name that exists already, a link among them, is refused as
// AlreadyExists and left as it is, so nothing written here ever lands where
// a planted link points. A file that could not be written whole is removed.
Expected<void, IoError> create_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace morva::platform
