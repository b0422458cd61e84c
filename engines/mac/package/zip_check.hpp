#pragma once
// The proof that an app archive is harmless before anything unpacks it: a
// bounded number of entries, names that stay inside the archive, sizes
// declared honestly and within 8 GiB in all, symbolic links that are small,
// UTF-8 and point inside their own ".app" folder, no entry reached through
// a link, and room on the disk.
// Nothing here writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/common/zip_limits.hpp"
#include "engines/mac/package/package_error.hpp"

namespace morva_mac_engine {

inline constexpr uint64_t kMaxArchiveBytes = 2'147'483'648;
inline constexpr uint64_t kMaxArchiveEntries = morva_engine::kMaxZipEntries;
inline constexpr uint64_t kMaxLinkTargetBytes = 16'384;

// An entry name part by part: a leading "/" and "." parts dropped, ".."
// removing the part before it. Absent for an unsafe name: one holding a NUL
// byte, or one whose ".." would remove more parts than there are.
std::optional<std::vector<std::string>> simplify_entry_name(std::string_view name);

// Whether the external file attributes mark a symbolic link: the Unix mode
// in their high 16 bits carries both bits of the link type (0120000).
bool is_symlink_attributes(uint32_t external_attributes);

// Whether a link at `path` (simplified, its first part the ".app" folder)
// pointing at `target` stays inside that folder: resolved against the
// link's folder, ".." never removes the first part, never follows a name
// of the target ("x/.." leads through x if x is a link) and an absolute
// target is refused.
bool link_stays_in_bundle(const std::vector<std::string>& path, std::string_view target);

// Reads the whole archive and answers the sum of its entries' declared
// sizes once every entry has passed; the first refusal otherwise. No
// entry's name may walk through a link entry of the archive, before or
// after it.
Expected<uint64_t, PackageError> check_zip_archive(const std::filesystem::path& archive);

// The unpacked total and the margin must be free at the staging folder:
// "磁盘可用空间不足：ZIP 解压约需 {}，当前可用 {}。请清理后重试".
Expected<void, PackageError> ensure_zip_extract_space(uint64_t total, const std::filesystem::path& staging);

}  // namespace morva_mac_engine
