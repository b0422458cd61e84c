#pragma once
// File-system questions whose answer differs between systems.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/io_error.hpp"

namespace morva::platform {

// True when the path itself (not followed) is a symbolic link, or on Windows
// a junction or other name-surrogate reparse point.
bool is_link_or_reparse(const std::filesystem::path& path);

// True when the path, not followed, is a directory that is no link.
bool is_plain_directory(const std::filesystem::path& path);

// Whether a question about a path asks about a link's target or the link.
enum class Links { Follow, NoFollow };

// Whether the path's metadata can be read: with Follow, of what a link leads
// to (a dangling link does not exist); with NoFollow, of the entry itself (a
// file, folder or link).
bool exists(const std::filesystem::path& path, Links links);

// The entry's last-modification time (a link's own with NoFollow); none when
// it cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_time(const std::filesystem::path& path, Links links);

// A path's kind and size, links followed, read in one question to the
// system: whether it is a regular file and, when it is, its length. Fails
// with the system's error text ("{message} (os error {n})") when the path
// cannot be examined, a missing one included.
struct FileFacts {
  bool regular = false;
  std::uint64_t size = 0;
};
Expected<FileFacts, std::string> file_facts(const std::filesystem::path& path);

// Creates `path` as a new file holding `content` (POSIX: mode 0600; Windows:
// as its folder's access list says), whole or not at all: the content is
// written under a sibling name first and put in place by an operation that
// refuses an existing name, so a process ended midway never leaves an empty
// or partial file. A link in its place counts as something there and is
// never followed. True when it was created, false when something already
// exists under the name; the system's error otherwise (a sibling left by a
// process ended midway is ignored by everything that reads the folder).
Expected<bool, IoError> create_new_file(const std::filesystem::path& path, std::string_view content);

// The canonical form of an existing path (links resolved).
Expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path);

// Creates a folder (and its missing ancestors) for the user alone. The
// folder itself, whether made now or found, must be a real folder of this
// user: a link in its place ("refusing {}: it is a link") or a folder of
// another user ("refusing {}: it belongs to another user (uid {})") is
// refused and left as it is. A folder of ours that others may enter is
// closed to them (mode 0700). Ancestors that existed are not checked.
Expected<void, std::string> create_private_dirs(const std::filesystem::path& path);

}  // namespace morva::platform
