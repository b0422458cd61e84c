#pragma once
// The native backup: the managed units of config.toml as they were before
// the first theme touched them, saved once in the data folder
// (morva-theme-native-backup.json) and put back when theming is switched
// off completely. Later themes never refresh it.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/theme/error.hpp"
#include "src/app/theme/native_tx.hpp"

namespace morva {

// Writes the backup from the current config.toml when no backup file
// exists; whether one was written. "read {}: {}" (the config's path),
// the uniqueness faults, "backup dir: {}", "write backup: {}", "commit
// backup: {}". A failure leaves no backup file.
Expected<bool, ThemeEngineError> ensure_native_backup(const NativeThemePaths& paths);
// Whether the backup is an existing regular file.
bool native_backup_present(const NativeThemePaths& paths);
// "drop backup: {}", a missing file included.
Expected<void, ThemeEngineError> drop_native_backup(const NativeThemePaths& paths);
// `text` with the saved units put back, or none without a backup file:
// "read backup: {}", "backup parse: {}", the uniqueness faults.
Expected<std::optional<std::string>, ThemeEngineError> restore_text_from_backup(const NativeThemePaths& paths,
                                                                                std::string_view text);

}  // namespace morva
