/*
 * Changes the appearance of the running app over its DevTools connection, with the old values held
 * in memory as the way back. One lease on the renderer session spans the whole exchange: the
 * settings adapter is selected, the current values are read, and then the section's plan is
 * written. Reading must come before writing, since the same snapshot feeds both the try-on stash
 * and the write-back.
 */
#include "src/app/theme/hot_apply.hpp"

#include <utility>

#include "base/log.hpp"
#include "engines/theme/native/hot.hpp"
#include "src/app/theme/native_backup.hpp"
#include "src/app/theme/theme_commands.hpp"
#include "src/app/theme/tryon_stash.hpp"

namespace morva {

namespace asio = boost::asio;
namespace engine = morva_theme_engine;

RendererLease::RendererLease(std::vector<engine::VerifiedRenderer> renderers) : renderers_(std::move(renderers)) {
  // Starts at 1 to spare the front session, which session() hands out: with three renderers, 1 and
  // 2 are closed. An empty list closes nothing, but session() must not be called on it.
  for (size_t i = 1; i < renderers_.size(); ++i) engine::cdp_close(renderers_[i].session);
}

RendererLease::~RendererLease() {
  if (!renderers_.empty()) engine::cdp_close(renderers_.front().session);
}

asio::awaitable<Expected<std::unique_ptr<RendererLease>, AppError>> connect_app_renderer(ThemeService& theme) {
  const ThemeCommandTimings& timings = theme.command_timings();
  auto renderers =
      co_await engine::cdp_connect_verified_renderer(engine::kDevToolsPort, timings.renderer_limit, timings.cdp);
  if (!renderers) co_return std::unexpected(theme_error_text(renderers.error()));
  // On the heap because the lease can be neither copied nor moved.
  co_return std::make_unique<RendererLease>(std::move(*renderers));
}

// The coroutine holds its own theme_id, but theme is a reference and must outlive every
// suspension.
asio::awaitable<Expected<void, AppError>> hot_apply_theme(ThemeService& theme, std::string theme_id,
                                                          engine::MorvaThemeSection section, bool keep_stash) {
  const NativeThemePaths paths = CO_TRY(native_theme_paths());
  if (auto backup = ensure_native_backup(paths); !backup) co_return std::unexpected(theme_error_text(backup.error()));
  auto connected = co_await connect_app_renderer(theme);
  // Lives in the coroutine frame, so each return below also closes the session.
  const std::unique_ptr<RendererLease> renderer = CO_TRY(connected);
  const std::optional<std::string> version = installed_morva_version(theme.install_probe());
  if (auto adapter = co_await engine::select_settings_adapter(renderer->session(), version); !adapter)
    co_return std::unexpected(theme_error_text(adapter.error()));
  auto before = co_await engine::read_appearance_settings(renderer->session());
  if (!before) co_return std::unexpected(theme_error_text(before.error()));
  // A series of try-ons keeps what was there before the first.
  if (keep_stash && !read_tryon_stash()) CO_TRY(write_tryon_stash(theme_id, *before));
  const engine::SettingList plan = engine::native_hot_settings_plan(section);
  auto written = co_await engine::write_appearance_settings(renderer->session(), plan, version);
  if (written) co_return Expected<void, AppError>{};
  const engine::SettingList back = engine::snapshot_to_setting_values(*before);
  if (auto restored = co_await engine::write_appearance_settings(renderer->session(), back, version); !restored)
    LOG_ERROR(kThemeLogTarget, "原生设置写入失败且回写也失败: {}", restored.error().to_string());
  co_return std::unexpected(theme_error_text(written.error()));
}

}  // namespace morva
