#pragma once
// Unpacking an MSIX package (a zip archive) into a folder, entry by entry,
// with every entry name checked so that nothing lands outside the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using morva::Expected;

// The relative path an archive entry may be written to, or none when the
// entry must be skipped. Names are read with Windows rules, "/" and "\"
// both separating: a leading drive ("C:") or root ("\", "\\server\share",
// "\\?\") is dropped and "." components are ignored; a name with a NUL, a
// ".." component, a drive, root or ":" after the first component, or
// nothing left to name is refused.
std::optional<std::filesystem::path> safe_entry_name(std::string_view name);

// Writes every entry of the package below `target_dir` (which exists) and
// answers the text of its AppxManifest.xml (the entry of exactly that name
// at the top). Errors: "open MSIX" (I/O), "open zip: {}", "read zip entry
// {}: {}" and "MSIX missing AppxManifest.xml" (MSIX manifest), and the I/O
// contexts "create extracted dir", "create extracted parent", "create
// extracted file", "extract file", "read extracted AppxManifest.xml".
Expected<std::string, EngineError> extract_package(const std::filesystem::path& package_path,
                                                   const std::filesystem::path& target_dir);

}  // namespace morva_win_engine
