#pragma once
// The one rule for the names of archive entries that are written to disk:
// the relative path an entry may take inside the folder it is unpacked to.
#include <filesystem>
#include <optional>
#include <string_view>

namespace morva_engine {

// What a ".." component does: refuse the name (packages of apps), or step
// back over the component before it (theme packages), refusing the name
// when there is none.
enum class ParentStep { Refuse, Pop };

// The relative path an archive entry may be written to, or none when the
// entry must not be written. Names are read with Windows rules, "/" and "\"
// both separating: a leading drive ("C:") or root ("\", "\\server\share",
// "\\?\") is dropped and "." components and empty ones are ignored; a name
// with a NUL, a drive, root or ":" after the start (an alternate data
// stream), a component of only dots and spaces other than a ".." that
// `parent` pops (Windows reads ".. " and "..." as the parent), or nothing
// left to name is refused.
std::optional<std::filesystem::path> safe_entry_name(std::string_view name, ParentStep parent = ParentStep::Refuse);

}  // namespace morva_engine
