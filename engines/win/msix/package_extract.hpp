#pragma once
// Unpacking an MSIX package (a zip archive) into a folder, entry by entry,
// with every entry name checked so that nothing lands outside the folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using morva::Expected;

// The free space at a folder still to be made: the platform's query
// (free_space_at_or_above) when empty.
using FreeSpaceQuery = std::function<Expected<uint64_t, std::string>(const std::filesystem::path& folder)>;

// Room kept free beside an unpacked package, as the capability probe asks
// of an install location: 1 GiB.
inline constexpr uint64_t kUnpackSpareBytes = 1'073'741'824;

// Writes every entry of the package below `target_dir` (which exists) and
// answers the text of its AppxManifest.xml (the entry of exactly that name
// at the top).
//
// Before anything is written the whole directory is proven, so that what
// the identity check reads is what gets installed: at most 200000 entries;
// declared sizes summing to at most 8 GiB, with that sum and 1 GiB free at
// `target_dir`; no two entries whose names are equal after the name rule
// and ASCII case folding; no name that is both a folder and a file. Each
// entry must then unpack to exactly its declared size, counted as it is
// written. Refusals are install errors:
//   "MSIX package has {count} entries (at most 200000)"
//   "MSIX package declares {total} unpacked bytes (at most 8589934592)"
//   "not enough free space to unpack the MSIX package: {required} bytes
//    needed, {free} bytes free"
//   "MSIX package entries {name} and {name} name the same file"
//   "MSIX package entry {name} is both a folder and a file"
//   "MSIX package entry {name} unpacks past its declared size of {} bytes"
//   "MSIX package entry {name} unpacks to {actual} bytes but declares {declared}"
// Other errors: "open MSIX", "read free space" (I/O), "open zip: {}", "read
// zip entry {}: {}" and "MSIX missing AppxManifest.xml" (MSIX manifest),
// and the I/O contexts "create extracted dir", "create extracted parent",
// "create extracted file", "extract file", "read extracted
// AppxManifest.xml". On any failure `target_dir` is left empty.
Expected<std::string, EngineError> extract_package(const std::filesystem::path& package_path,
                                                   const std::filesystem::path& target_dir,
                                                   const FreeSpaceQuery& free_space = {});

}  // namespace morva_win_engine
