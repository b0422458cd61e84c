#pragma once
// The try-on stash file, morva-theme-tryon-stash.json in the data folder:
// the appearance settings from before the first try-on of a series. It is
// replaced through a temporary sibling and one rename, without a ".bak"
// copy, so that a reader sees the old stash or the new one; a stash that
// cannot be read whole counts as none everywhere. The native restore that
// writes a snapshot back into config.toml is ThemeService's
// restore_native_snapshot.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/theme/native/stash.hpp"
#include "src/core/errors.hpp"

namespace morva {

using morva_theme_engine::NativeSettingsSnapshot;
using morva_theme_engine::TryOnStash;

inline constexpr std::string_view kTryOnStashFileName = "morva-theme-tryon-stash.json";

// Internal "无法定位数据目录" without a data folder.
Expected<std::filesystem::path, AppError> tryon_stash_path();
// The stash, or none: no data folder, no file, a file that cannot be read,
// is not UTF-8 or is no valid stash. Never logs.
std::optional<TryOnStash> read_tryon_stash();
// Replaces the stash with one saved now: Internal "试穿备份序列化失败: {}",
// "写入试穿备份失败: {}". A failure leaves the stash before it as it was.
Expected<void, AppError> write_tryon_stash(std::string_view theme_id, const NativeSettingsSnapshot& settings);
// Deletes the stash; nothing to delete, or no data folder, is no failure.
void clear_tryon_stash();

}  // namespace morva
