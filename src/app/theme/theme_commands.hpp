#pragma once
// What the theme commands share: the theme state every one but keep answers
// with (ThemeStatus), the guard of the commands that may restart or rewrite
// the managed app, and the small steps the apply, try-on and cancel roads
// take before they change anything. The commands' own bodies live beside
// this file; the adapters in src/commands/theme.cpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/theme/inject/daemon.hpp"
#include "engines/theme/package/loader.hpp"
#include "engines/theme/package/share.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kThemeBusyMessage = "有正在进行的操作，请稍后再试";
inline constexpr std::string_view kDaemonGoneMessage = "主题守护未运行";
inline constexpr std::string_view kNoNativeSectionMessage = "该主题包没有 morvaTheme 原生主题块，无法完整应用";
// A theme's morvaTheme section is applied only at this ink/surface contrast.
inline constexpr double kNativeMinContrast = 4.5;

// The theme state as one record, written compact with its keys in this
// order, an absent value as null.
struct ThemeStatus {
  // Theming is available here; always true in this build.
  bool supported = true;
  // morvaTheme of the settings the command holds.
  std::optional<std::string> activeTheme;
  // The daemon's latest status; none before any daemon started.
  std::optional<morva_theme_engine::DaemonStatus> daemon;
  // The managed app's DevTools endpoint answers.
  bool cdpReady = false;
  // A process of the located install runs.
  bool morvaRunning = false;
  bool nativeBackupPresent = false;
  // The theme store folder; none when it cannot be determined. A path that
  // is no Unicode text fails the whole answer.
  std::optional<std::filesystem::path> storeDir;
  // A try-on stash can be read.
  bool tryOnStash = false;
  // The transaction root holds unfinished work (or a journal that cannot be
  // read), so every native change refuses until it is settled.
  bool recoveryRequired = false;

  bool operator==(const ThemeStatus&) const = default;

  static constexpr std::string_view record_name = "ThemeStatus";
  static constexpr auto fields = std::tuple{json::field("supported", &ThemeStatus::supported),
                                            json::nullable_field("activeTheme", &ThemeStatus::activeTheme),
                                            json::nullable_field("daemon", &ThemeStatus::daemon),
                                            json::field("cdpReady", &ThemeStatus::cdpReady),
                                            json::field("morvaRunning", &ThemeStatus::morvaRunning),
                                            json::field("nativeBackupPresent", &ThemeStatus::nativeBackupPresent),
                                            json::nullable_field("storeDir", &ThemeStatus::storeDir),
                                            json::field("tryOnStash", &ThemeStatus::tryOnStash),
                                            json::field("recoveryRequired", &ThemeStatus::recoveryRequired)};
};

// The theme state now, with `settings` as the command holds them (changed
// ones show their new morvaTheme). Never fails: a part that cannot be
// learned is false or null. It probes the DevTools endpoint first (bounded
// by the probe's limit), may tidy finished transaction folders, and does its
// file and process work inline.
boost::asio::awaitable<ThemeStatus> theme_status(ThemeService& theme, const AppSettings& settings);

// Refuses (engine, kThemeBusyMessage) while any operation of the operation
// protocol is current, in any phase. Holds nothing: an operation that starts
// afterwards is not stopped.
Expected<void, AppError> theme_operation_guard(const OperationLock& lock);

// The version text of the located install; none when there is none.
std::optional<std::string> installed_morva_version(InstallProbe& probe);

// Refuses while the transaction root holds an unfinished native theme
// transaction: "存在未完结的原生主题事务（txId={}，phase={}）——重启 Manager 可触发
// 自动恢复，或手动检查 {}", or the scan's own failure (several unfinished, an
// unreadable journal), both engine errors.
Expected<void, AppError> ensure_no_unfinished_theme_tx();

// The id (from theme.json) of the theme a reference names: the resolver's
// error unchanged, a theme that does not load as an engine error.
Expected<std::string, AppError> load_theme_by_ref(const ThemeStoreService& store, const AppSettings& settings,
                                                  std::string_view theme_ref);

// The theme's validated morvaTheme section for a full apply:
// kNoNativeSectionMessage without one, the validation's text for a section
// that fails (both engine errors).
Expected<morva_theme_engine::MorvaThemeSection, AppError> require_native_section(
    const morva_theme_engine::LoadedTheme& theme);

// The section a try-on writes natively, or none: none without a section,
// and none with a warning ("morvaTheme 校验失败，试穿降级为仅 CSS: {}") for one
// that fails validation, which makes the try-on CSS-only.
std::optional<morva_theme_engine::MorvaThemeSection> tryon_native_plan(const morva_theme_engine::LoadedTheme& theme);

// The theme folder handed to the daemon, starting one when none listens;
// internal kDaemonGoneMessage when the daemon has gone.
boost::asio::awaitable<Expected<void, AppError>> hand_theme_to_daemon(ThemeService& theme,
                                                                      const std::filesystem::path& dir);

// A blocking part that did not complete, as the job names it: internal
// `prefix` and the runtime's reason without its own "join: ".
AppError blocking_task_failure(std::string_view prefix, const AppError& joined);

// ---- the commands' bodies ------------------------------------------------------

// morva_theme_status: the state with the settings as they are now.
boost::asio::awaitable<ThemeStatus> morva_theme_status(ThemeService& theme);

}  // namespace morva
