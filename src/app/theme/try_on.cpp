/*
 * Runs try-on, keep and cancel as chains of steps in which a failed step returns its error at once
 * and leaves the later ones undone. Keep and cancel share the stash file and delete it last, keep
 * after the settings are saved and cancel after a restore has succeeded. Cancel chooses its way
 * back by probing the DevTools endpoint, and looks at the process only when that is silent.
 */
#include "src/app/theme/try_on.hpp"

#include <filesystem>
#include <utility>

#include "engines/theme/cdp/http.hpp"
#include "engines/theme/native/hot.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/hot_apply.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/win/install_location.hpp"
#include "src/core/runtime.hpp"

namespace morva {

namespace asio = boost::asio;
namespace engine = morva_theme_engine;

namespace {

asio::awaitable<bool> app_endpoint_answers(ThemeService& theme) {
  co_return co_await engine::cdp_browser_ws_url(engine::kDevToolsPort, theme.command_timings().cdp);
}

// The stashed settings written back through the app's renderer.
asio::awaitable<Expected<void, AppError>> restore_live(ThemeService& theme,
                                                       const engine::NativeSettingsSnapshot& settings) {
  auto connected = co_await connect_app_renderer(theme);
  std::unique_ptr<RendererLease> renderer = CO_TRY(connected);
  const std::optional<std::string> version = installed_morva_version(theme.install_probe());
  const engine::SettingList entries = engine::snapshot_to_setting_values(settings);
  auto written = co_await engine::write_appearance_settings(renderer->session(), entries, version);
  // The lease is given back before the result is looked at, so success and failure both release
  // the renderer here.
  renderer.reset();
  if (!written) co_return std::unexpected(theme_error_text(written.error()));
  co_return Expected<void, AppError>{};
}

}  // namespace

asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on(ThemeService& theme, std::string theme_ref) {
  // One reading serves both the folder lookup and the status returned at the end.
  const AppSettings settings = load_settings().settings;
  CO_TRY(ensure_no_unfinished_theme_tx());
  const std::filesystem::path dir = CO_TRY(theme.store().resolve_theme_dir(settings, theme_ref));
  auto loaded = engine::load_theme_dir(dir);
  if (!loaded) co_return std::unexpected(theme_error_text(loaded.error()));
  if (!co_await app_endpoint_answers(theme))
    co_return std::unexpected(AppError::engine(std::string(kNotDebuggableMessage)));
  if (auto section = tryon_native_plan(*loaded)) {
    auto applied = co_await hot_apply_theme(theme, loaded->config.id, std::move(*section), true);
    CO_TRY(applied);
  }
  // Comes after the hot apply, so a theme whose settings could not be applied is not handed over.
  auto handed = co_await hand_theme_to_daemon(theme, dir);
  CO_TRY(handed);
  co_return co_await theme_status(theme, settings);
}

Expected<void, AppError> morva_theme_keep(ThemeService& theme, std::string_view theme_ref) {
  // The reference is resolved before the lock is taken, so the lock covers only the read, change
  // and save below. What gets stored is the loaded theme's id, not the reference as given.
  const std::string id = TRY(load_theme_by_ref(theme.store(), load_settings().settings, theme_ref));
  {
    // On settings read afresh, so that no other writer's change is lost.
    const auto held = lock_settings_mutation();
    AppSettings settings = load_settings().settings;
    settings.morva_theme = id;
    TRY(save_settings(settings));
  }
  // Reached only once the save has succeeded, since a failed one returns from the block above.
  clear_tryon_stash();
  return {};
}

asio::awaitable<Expected<void, AppError>> snapshot_restore_blocking(ThemeService& theme,
                                                                    engine::NativeSettingsSnapshot settings) {
  // The job borrows both by reference. `settings` lives in this coroutine's frame, which stays
  // while the job is awaited; `theme` must outlive the call.
  auto joined = co_await spawn_blocking(
      [&theme, &settings] { return theme.restore_native_snapshot(settings, "snapshot_restore"); });
  if (!joined) co_return std::unexpected(blocking_task_failure("试穿撤销任务失败: ", joined.error()));
  // Two results are nested: the outer one says whether the job completed, the inner one how the
  // restore went.
  co_return std::move(*joined);
}

asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_cancel(ThemeService& theme) {
  // Done with or without a stash; with none, this is all there is to undo.
  co_await theme.session().stop();
  if (const auto stash = read_tryon_stash()) {
    // A live restore that fails ends the cancel with its error; it does not fall through to the
    // native way, which is for an app that is not running.
    if (co_await app_endpoint_answers(theme)) {
      auto restored = co_await restore_live(theme, stash->settings);
      CO_TRY(restored);
    } else if (is_morva_running(theme.install_probe())) {
      co_return std::unexpected(AppError::engine(std::string(kRunningWithoutPortMessage)));
    } else {
      auto restored = co_await snapshot_restore_blocking(theme, stash->settings);
      CO_TRY(restored);
    }
    clear_tryon_stash();
  }
  co_return co_await theme_status(theme, load_settings().settings);
}

}  // namespace morva
