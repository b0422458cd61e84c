#pragma once
// Trying a theme on, keeping it and cancelling: a try-on injects the
// theme's runtime through the daemon and, for a theme with a valid
// morvaTheme section, switches the five appearance settings live after
// stashing the values from before the first try-on of a series; keep only
// records the theme as the active one and drops the stash; cancel stops the
// daemon and puts the stashed values back, live through the renderer, or
// natively in config.toml when the app is not running. None of them stops
// or starts the app, and none waits for an install or update operation.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "engines/theme/native/snapshot.hpp"
#include "src/app/theme/theme_commands.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kNotDebuggableMessage = "morva-not-debuggable: Morva 未以调试模式运行";
inline constexpr std::string_view kRunningWithoutPortMessage =
    "Morva 正在运行但没有调试端口，暂时无法撤销原生试穿——退出 Morva 后重试，或使用完全恢复";

// morva_theme_try_on: refused while a native transaction is unfinished and
// when the app's DevTools endpoint does not answer, both before anything
// changes; then the hot apply (native try-on) or none (CSS only), and the
// theme folder handed to the daemon ("主题守护未运行" when it has gone).
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on(ThemeService& theme, std::string theme_ref);

// morva_theme_keep: morvaTheme set to the theme's id, then the stash
// dropped; a theme that does not load, or settings that cannot be saved,
// change nothing.
Expected<void, AppError> morva_theme_keep(ThemeService& theme, std::string_view theme_ref);

// The native restore of a stashed snapshot as one job of the blocking pool
// (operation "snapshot_restore"); a job that does not complete is internal
// "试穿撤销任务失败: {}".
boost::asio::awaitable<Expected<void, AppError>> snapshot_restore_blocking(
    ThemeService& theme, morva_theme_engine::NativeSettingsSnapshot settings);

// morva_theme_cancel: the daemon stopped, then a stash put back live when
// the endpoint answers, natively when the app does not run, and refused
// while it runs without the port; the stash goes only after a restore. A
// failure leaves the stash for the next attempt.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_cancel(ThemeService& theme);

}  // namespace morva
