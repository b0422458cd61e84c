#pragma once
// What the native theme's blocking work reaches of the system, and the
// flows it runs on the step runner (src/app/txn/flow.hpp): the native apply
// (stop the app, rewrite config.toml inside a transaction, start the app
// with its DevTools port), the restore of the native backup inside a
// caller's transaction, and the restore of a try-on snapshot. The flows
// themselves are ThemeService's (theme_service.hpp); they run under no
// operation, on the blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/theme/package/share.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/launch.hpp"

namespace morva {

// The DevTools port the managed app is started with for theming.
inline constexpr uint16_t kThemeDevToolsPort = 9345;
// The grace given to the app's windows to close, and the pause after.
inline constexpr uint64_t kNativeCloseGraceSecs = 30;
inline constexpr std::chrono::seconds kNativeSettleWait{2};
inline constexpr std::string_view kNativeBackupMissing = "原生备份缺失";

// Where the managed app is and whether it runs, the language proxy whose
// PAC address every launch carries, and the launcher with the clock of
// every wait (closing, the settle pause, a launched copy's first seconds).
// Absent ones are a probe that finds nothing and no proxy.
struct NativeLaunchPeers {
  InstallProbe* probe = nullptr;
  morva_win_engine::I18nProxy* proxy = nullptr;
  AppLauncher launcher;
};

// What the native apply is given, owned by its task.
struct NativeApplyInput {
  std::string theme_id;
  morva_theme_engine::MorvaThemeSection section;
  // The settings' `morvaTheme` when the apply began; recorded in the journal.
  std::optional<std::string> previous_active_theme;
  bool disable_self_updates = false;
};

}  // namespace morva
