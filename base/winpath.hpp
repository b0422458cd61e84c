#pragma once
// Windows path rules as functions over text. On a Linux host std::filesystem
// would read "C:\x" as relative, so these never touch it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morva::winpath {

inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:\x", "C:/x", "\\server\share\x", "\\?\C:\x", "\\.\device".
bool is_absolute(std::string_view path);

// True for a path that starts with a UNC, verbatim or device prefix.
bool has_unc_or_device_prefix(std::string_view path);

// An install root the host accepts as absolute: the Windows forms above and,
// on a POSIX host, a POSIX absolute path.
bool is_absolute_on_host(std::string_view path);

// The path without trailing separators of either kind; a root keeps its
// own: "D:\Apps\Morva\" -> "D:\Apps\Morva", "/x/Morva/" -> "/x/Morva",
// while "C:\", "\\?\C:\" and "/" stay as they are.
std::string trim_trailing_separators(std::string_view path);

// The path's components as Windows counts them: its prefix ("C:",
// "\\server\share", "\\?\C:", "\\.\device"), its root separator, then
// each name; empty names and "." are skipped. "C:\x" has three, "\x" two,
// "C:\" two, and a POSIX path such as "/home/u" (read with "/" as the
// separator and no prefix) three.
size_t component_count(std::string_view path);

// Whether a root separator follows the prefix ("C:\x", "\x", "/x"; not
// "C:x" or "x").
bool has_root(std::string_view path);

// The path without its last name, as text; none when the path ends in its
// prefix or root ("C:\", "\\server\share", "/") or is empty. "x" gives "".
std::optional<std::string> parent(std::string_view path);

// The text two spellings of one folder share: every "/" turned into "\",
// the trailing "\" removed, ASCII letters lower-cased.
std::string comparable_text(std::string_view path);

// The folder a path names, written the one way: a verbatim prefix before a
// drive or share dropped ("\\?\C:\x" -> "C:\x", "\\?\UNC\srv\share\x"
// -> "\\srv\share\x"), every separator "\", empty names and "." left out,
// and each ".." taking away the name before it; at the root it names the
// root itself, and only a path without a root keeps a leading "..".
// "C:\Users\me\..\..\ProgramData" -> "C:\ProgramData", "/x/./y/" -> "\x\y".
std::string normalized(std::string_view path);

// The text every spelling of one folder shares: comparable_text of
// normalized. Two paths name the same folder when their keys are equal.
std::string folder_key(std::string_view path);

}  // namespace morva::winpath
