#pragma once
// Applying a theme and switching theming off. The apply prefers the live
// road (the five appearance settings written through the renderer, the
// daemon's runtime confirmed in a window); with no endpoint it restarts the
// app with its DevTools port first; when the live write fails it writes the
// theme into config.toml with the app stopped (the native road) and attaches
// the daemon to the relaunched app, committing the transaction only once
// the daemon confirmed the theme. Only a road that succeeded records the
// theme in morvaTheme. These run as tasks of the runtime and hand their
// blocking parts (the restart, the native apply, its rollback, the full
// switch-off's file work) to the blocking pool.
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "engines/theme/package/share.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/theme/theme_commands.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kEndpointNotReadyMessage = "Morva 已启动但调试端口未就绪";
inline constexpr std::string_view kHotApplyFallbackLog = "热应用失败，降级为停机写 config.toml: {}";

// Restarts the app with its DevTools port, waits for its endpoint and
// themes it live. `apply`: the theme needs a valid morvaTheme section, a
// failed hot apply falls back to the native road, the daemon's confirmation
// is waited for and the stash is dropped at the end. Otherwise (a try-on)
// the section is optional, the hot apply keeps the pre-try-on stash and its
// failure is returned, and nothing is waited for. Nothing is stopped before
// the theme has loaded and its section passed. Gives the id of the theme it
// loaded.
boost::asio::awaitable<Expected<std::string, AppError>> themed_restart(ThemeService& theme, AppSettings settings,
                                                                       std::string theme_ref, bool apply);

// The native road: the native apply on the blocking pool (stop, rewrite
// config.toml in a transaction, start with the port), then the attach (the
// endpoint, the daemon's hand-over and confirmation) holding the open
// transaction; committed after a good attach, rolled back with the app
// started plainly (when it ran before) after a failed one.
boost::asio::awaitable<Expected<void, AppError>> theme_launch_attach(ThemeService& theme, AppSettings settings,
                                                                     std::filesystem::path theme_dir,
                                                                     std::string theme_id,
                                                                     morva_theme_engine::MorvaThemeSection section);

// The apply road for `theme_ref`: the checks, one probe of the endpoint,
// then the live road, the themed restart, or the native road. Gives the id
// of the theme the road applied.
boost::asio::awaitable<Expected<std::string, AppError>> apply_theme_with_fallback(ThemeService& theme,
                                                                                  AppSettings settings,
                                                                                  std::string theme_ref);

// The themed launch's road: false without a theme in the settings, or when
// the apply road failed (a warning); never fails.
boost::asio::awaitable<bool> themed_launch_road(ThemeService& theme, AppSettings settings);

// ---- the commands' bodies ------------------------------------------------------

// morva_theme_apply: refused during an operation; the apply road, then
// morvaTheme set to the applied theme's id on settings read afresh.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_apply(ThemeService& theme,
                                                                          const OperationLock& lock,
                                                                          std::string theme_ref);

// morva_theme_try_on_restart: refused during an operation; a try-on with
// the app restarted with its port. morvaTheme is not touched.
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on_restart(ThemeService& theme,
                                                                                   const OperationLock& lock,
                                                                                   std::string theme_ref);

// morva_theme_off: the daemon told to show no theme. `full`, refused during
// an operation and while a native transaction is unfinished: besides, the
// app stopped, the backup's appearance put back, the backup and the stash
// dropped, the app started again when it ran, and morvaTheme cleared once
// that is committed (a later failure is returned after that).
boost::asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_off(ThemeService& theme, const OperationLock& lock,
                                                                        bool full);

}  // namespace morva
