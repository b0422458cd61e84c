#pragma once
// Sizes and free space of package unpacking: the size format of the
// free-space texts, sums that stop at the largest 64-bit value, and the
// free-space checks before a step that writes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engines/mac/package/package_error.hpp"

namespace morva_mac_engine {

// Room kept free beside every unpacking: 512 MiB.
inline constexpr uint64_t kUnpackMargin = 536'870'912;

// Below 1 GiB the whole number of MiB and " MiB", from 1 GiB on the GiB
// with one decimal and " GiB": 536870912 is "512 MiB", 2684354560 "2.5 GiB".
std::string format_size(uint64_t bytes);

uint64_t saturating_add(uint64_t a, uint64_t b);
uint64_t saturating_mul(uint64_t a, uint64_t b);

// The free space of the volume of the nearest existing folder at or above
// `folder`; a failed query is "读取磁盘剩余空间失败: {}" (FreeSpace).
Expected<uint64_t, PackageError> free_space(const std::filesystem::path& folder);

// Refuses, with `what` (the step's "检查 DMG", "复制 DMG 应用", "ZIP 解压"; written
// as it stands before "约需")
// and both amounts, when less than `required` is free at `folder`:
// "磁盘可用空间不足：{what}约需 {}，当前可用 {}。请清理后重试".
Expected<void, PackageError> ensure_free_space(std::string_view what, uint64_t required,
                                               const std::filesystem::path& folder);

}  // namespace morva_mac_engine
