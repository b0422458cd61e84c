#pragma once
// Start-up recovery of the native theme. An unfinished transaction is
// settled by its phase and by what config.toml holds now, compared with
// the digests of its preimage and its staged copy: the file already is the
// preimage (the folder goes), the file is the staged copy (the preimage's
// verified bytes are written back, then the folder goes), or anything else
// (kept for a person: phase recovery_required, the folder stays and blocks
// every new transaction). Recovery never completes a change. Then a
// leftover try-on stash is put back natively, but only while no theme is
// recorded in the settings and the app does not run.
#include <optional>
#include <string_view>

#include "engines/theme/native/records.hpp"
#include "src/app/win/startup_recovery.hpp"

namespace morva {

enum class ThemeRecoveryAction { MarkRolledBack, RestorePreimage, RequireManual };

// "MarkRolledBack", "RestorePreimage", "RequireManual": what the log shows.
std::string_view to_string(ThemeRecoveryAction action);

// What config.toml holds against the transaction's digests; the preimage
// wins when both match.
enum class DiskMatch { Preimage, Staged, Neither };

// The decision for a transaction in `phase` whose config is `match`.
ThemeRecoveryAction decide_theme_recovery(morva_theme_engine::TxPhase phase, DiskMatch match);

inline constexpr std::string_view kDiskMatchesNeither = "磁盘配置与 preimage/staged 均不匹配";
inline constexpr std::string_view kPreimageDigestFailed = "preimage 校验失败";

}  // namespace morva
