/*
 * Puts a theme on the managed app, live or through a restart, and takes it off again. A request
 * first has its theme loaded and checked; then one endpoint probe picks between writing to the
 * running app and restarting it. Both ways meet in apply_on_endpoint, which turns to
 * theme_launch_attach when the live write fails. Settings travel by value through the apply roads,
 * while ThemeService is held by reference and must outlive them. morvaTheme is saved in the
 * command bodies, after the road has succeeded. Two ThemeService members run the same roads from a
 * blocking part and wait for the answer.
 */
#include "src/app/theme/theme_apply.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.hpp"
#include "engines/theme/cdp/http.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/hot_apply.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/core/runtime.hpp"

namespace morva {

namespace asio = boost::asio;
namespace engine = morva_theme_engine;
namespace fs = std::filesystem;

namespace {

// Prefixes for a blocking part that did not complete; an error the part returned itself is passed
// on without one.
inline constexpr std::string_view kApplyTaskFailed = "主题应用任务失败: ";
inline constexpr std::string_view kRollbackTaskFailed = "回滚任务失败: ";
inline constexpr std::string_view kOffTaskFailed = "主题还原任务失败: ";

// A theme as the roads take it: its folder, its id, and the section it
// writes (none for a CSS-only try-on).
struct ThemeToShow {
  fs::path dir;
  std::string id;
  // apply_on_endpoint dereferences this without a check, so a full apply must take its theme from
  // theme_to_apply, which gives a section or an error.
  std::optional<engine::MorvaThemeSection> section;
};

// The reference resolved and its theme loaded; the resolver's error
// unchanged, a theme that does not load as an engine error.
Expected<std::pair<fs::path, engine::LoadedTheme>, AppError> load_referenced(ThemeService& theme,
                                                                             const AppSettings& settings,
                                                                             std::string_view theme_ref) {
  fs::path dir = TRY(theme.store().resolve_theme_dir(settings, theme_ref));
  auto loaded = engine::load_theme_dir(dir);
  if (!loaded) return std::unexpected(theme_error_text(loaded.error()));
  return std::pair{std::move(dir), std::move(*loaded)};
}

// For a full apply: a valid morvaTheme section whose share strings can be
// made (the strings themselves are not needed).
Expected<ThemeToShow, AppError> theme_to_apply(ThemeService& theme, const AppSettings& settings,
                                               std::string_view theme_ref) {
  auto [dir, loaded] = TRY(load_referenced(theme, settings, theme_ref));
  engine::MorvaThemeSection section = TRY(require_native_section(loaded));
  // Tried here so that a section that cannot give its share strings is refused before the app is
  // restarted or its config written.
  if (auto strings = engine::share_strings_for_variants(section); !strings)
    return std::unexpected(theme_error_text(strings.error()));
  return ThemeToShow{std::move(dir), std::move(loaded.config.id), std::move(section)};
}

// For a try-on: the section when it passes, else CSS only.
Expected<ThemeToShow, AppError> theme_to_try_on(ThemeService& theme, const AppSettings& settings,
                                                std::string_view theme_ref) {
  auto [dir, loaded] = TRY(load_referenced(theme, settings, theme_ref));
  std::optional<engine::MorvaThemeSection> section = tryon_native_plan(loaded);
  return ThemeToShow{std::move(dir), std::move(loaded.config.id), std::move(section)};
}

// Polls the endpoint until it answers: the first probe at once, the
// deadline looked at only after a probe that found nothing.
asio::awaitable<Expected<void, AppError>> wait_for_endpoint(ThemeService& theme) {
  const ThemeCommandTimings& timings = theme.command_timings();
  // The steady clock does not follow changes of the system time, so the wait keeps its length.
  const auto deadline = std::chrono::steady_clock::now() + timings.endpoint_deadline;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!co_await engine::cdp_browser_ws_url(engine::kDevToolsPort, timings.cdp)) {
    // The wait can outlast the deadline by a pause and a probe: were it 10 s, a probe failing at
    // 9.9 s would still be followed by one more pause and one more probe.
    if (std::chrono::steady_clock::now() >= deadline)
      co_return std::unexpected(AppError::engine_error(std::string(kEndpointNotReadyMessage)));
    pause.expires_after(timings.endpoint_pause);
    // Suspends the coroutine and leaves the thread free; with use_awaitable a wait that ends in an
    // error, such as a cancellation, throws.
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return Expected<void, AppError>{};
}

// Call it after hand_theme_to_daemon, which gives the daemon the theme to confirm; confirm_limit
// is passed as the bound of the wait.
asio::awaitable<Expected<void, AppError>> confirm_injection(ThemeService& theme, std::string theme_id) {
  co_return co_await theme.session().wait_for_injection(std::move(theme_id), theme.command_timings().confirm_limit);
}

// The attach to an app started with its port: the endpoint, the daemon
// given the folder, its confirmation.
asio::awaitable<Expected<void, AppError>> attach(ThemeService& theme, const fs::path& dir, std::string theme_id) {
  // The endpoint comes first, so a port that does not open in time ends the attach before the
  // daemon hears of the theme.
  auto ready = co_await wait_for_endpoint(theme);
  CO_TRY(ready);
  auto handed = co_await hand_theme_to_daemon(theme, dir);
  CO_TRY(handed);
  co_return co_await confirm_injection(theme, std::move(theme_id));
}

// A full apply once the endpoint answers: the hot apply, or the native road
// when it fails; after the hot apply, the daemon's confirmation and the
// stash dropped. Gives the theme's id.
asio::awaitable<Expected<std::string, AppError>> apply_on_endpoint(ThemeService& theme, AppSettings settings,
                                                                   ThemeToShow shown) {
  // False marks a full apply; the try-on branch of restart_and_show passes true.
  auto hot = co_await hot_apply_theme(theme, shown.id, *shown.section, false);
  if (!hot) {
    // The hot apply's error goes to the log alone, because the caller gets the outcome of the
    // native road instead.
    LOG_WARN(kThemeLogTarget, kHotApplyFallbackLog, hot.error().to_string());
    // The folder and the id are copied into the call, since shown.id is still to be returned; the
    // section is not needed again and is moved.
    auto native =
        co_await theme_launch_attach(theme, std::move(settings), shown.dir, shown.id, std::move(*shown.section));
    CO_TRY(native);
    // The native road has already handed the theme over, had it confirmed and committed, so the
    // steps below belong to the hot apply.
    co_return std::move(shown.id);
  }
  auto handed = co_await hand_theme_to_daemon(theme, shown.dir);
  CO_TRY(handed);
  auto confirmed = co_await confirm_injection(theme, shown.id);
  CO_TRY(confirmed);
  // Dropped last: after a failed hand-over or confirmation the stash remains, and the settings
  // from before a try-on can still be put back from it.
  clear_tryon_stash();
  co_return std::move(shown.id);
}

// The themed restart of a theme already loaded and checked.
asio::awaitable<Expected<std::string, AppError>> restart_and_show(ThemeService& theme, AppSettings settings,
                                                                  ThemeToShow shown, bool apply) {
  // Taken out of settings here, because the whole record is moved on further down.
  const bool disable_self_updates = settings.disable_morva_self_updates;
  // The lambda refers to locals of this coroutine, so its frame must stay alive until the blocking
  // part has finished.
  auto restart = [&theme, &disable_self_updates] { return theme.theme_restart_with_cdp(disable_self_updates); };
  // Two results come nested: the outer one tells whether the blocking part completed, the inner
  // one is the restart's own answer.
  auto restarted = co_await spawn_blocking(restart);
  if (!restarted) co_return std::unexpected(blocking_task_failure(kApplyTaskFailed, restarted.error()));
  CO_TRY(std::move(*restarted));
  // A restart that returned does not yet mean that the port answers, and both ways on from here
  // talk to the endpoint.
  auto ready = co_await wait_for_endpoint(theme);
  CO_TRY(ready);
  if (apply) co_return co_await apply_on_endpoint(theme, std::move(settings), std::move(shown));
  // A CSS-only try-on has no section and goes straight to the daemon. With a section, a failed hot
  // apply ends the try-on before the hand-over.
  if (shown.section) {
    auto hot = co_await hot_apply_theme(theme, shown.id, *shown.section, true);
    CO_TRY(hot);
  }
  auto handed = co_await hand_theme_to_daemon(theme, shown.dir);
  CO_TRY(handed);
  co_return std::move(shown.id);
}

}  // namespace

asio::awaitable<Expected<std::string, AppError>> themed_restart(ThemeService& theme, AppSettings settings,
                                                                std::string theme_ref, bool apply) {
  CO_TRY(ensure_no_unfinished_theme_tx());
  ThemeToShow shown =
      CO_TRY(apply ? theme_to_apply(theme, settings, theme_ref) : theme_to_try_on(theme, settings, theme_ref));
  co_return co_await restart_and_show(theme, std::move(settings), std::move(shown), apply);
}

asio::awaitable<Expected<void, AppError>> theme_launch_attach(ThemeService& theme, AppSettings settings,
                                                              fs::path theme_dir, std::string theme_id,
                                                              engine::MorvaThemeSection section) {
  // The id is copied, not moved, because attach needs it again once the native apply is done.
  NativeApplyInput input{theme_id, std::move(section), settings.morva_theme, settings.disable_morva_self_updates};
  // The open transaction cannot be assigned, so the part leaves it here.
  std::optional<Expected<NativeThemeTx, AppError>> applied;
  auto native_apply = [&theme, &input, &applied] { applied.emplace(theme.theme_apply_blocking(std::move(input))); };
  auto joined = co_await spawn_blocking(native_apply);
  // Checked before applied is read: a part that did not complete may have left the optional empty.
  if (!joined) co_return std::unexpected(blocking_task_failure(kApplyTaskFailed, joined.error()));
  if (!*applied) co_return std::unexpected(std::move(applied->error()));
  // From here the transaction is open while the daemon attaches, and either result of the attach
  // settles it: commit after success, rollback after failure.
  NativeThemeTx tx = std::move(**applied);
  auto attached = co_await attach(theme, theme_dir, theme_id);
  // The commit's own result is the answer; the rollback below is for a failed attach.
  if (attached) co_return theme.commit_verified_apply(std::move(tx));
  const std::string reason = attached.error().to_string();
  // Read out beforehand, because the rollback call moves tx and the order in which arguments are
  // evaluated is not fixed: tx could already be moved from.
  const bool was_running = tx.journal().was_morva_running;
  auto rollback = [&theme, &tx, &reason, &was_running] {
    theme.rollback_and_relaunch_blocking(std::move(tx), reason, was_running);
  };
  auto rolled_back = co_await spawn_blocking(rollback);
  if (!rolled_back) co_return std::unexpected(blocking_task_failure(kRollbackTaskFailed, rolled_back.error()));
  // After a completed rollback the caller still learns why the attach failed; only a rollback that
  // did not complete puts its own error in that place.
  co_return std::unexpected(std::move(attached.error()));
}

asio::awaitable<Expected<std::string, AppError>> apply_theme_with_fallback(ThemeService& theme, AppSettings settings,
                                                                           std::string theme_ref) {
  CO_TRY(ensure_no_unfinished_theme_tx());
  ThemeToShow shown = CO_TRY(theme_to_apply(theme, settings, theme_ref));
  // An app that is not running and one running without an answering port look the same to this
  // probe, and both take the restart.
  if (!co_await engine::cdp_browser_ws_url(engine::kDevToolsPort, theme.command_timings().cdp))
    co_return co_await restart_and_show(theme, std::move(settings), std::move(shown), /*apply=*/true);
  co_return co_await apply_on_endpoint(theme, std::move(settings), std::move(shown));
}

asio::awaitable<bool> themed_launch_road(ThemeService& theme, AppSettings settings) {
  if (!settings.morva_theme) co_return false;
  // Copied out first, because settings is moved in the call below and might be emptied before its
  // morva_theme was read there.
  std::string theme_ref = *settings.morva_theme;
  auto applied = co_await apply_theme_with_fallback(theme, std::move(settings), std::move(theme_ref));
  if (applied) co_return true;
  LOG_WARN(kThemeLogTarget, "themed launch failed, falling back to plain launch: {}", applied.error().to_string());
  co_return false;
}

namespace {

// Runs `road` on the runtime of the coroutine whose blocking part calls
// this, and waits for its answer; otherwise why it could not run.
template <class T>
Expected<T, std::string> await_on_handing_runtime(asio::awaitable<T> road, std::string_view what) {
  const std::optional<asio::any_io_executor> runtime = blocking_part_executor();
  if (!runtime) return std::unexpected("no runtime handed this " + std::string(what) + " over");
  try {
    // get() blocks this thread until the road ends, so this belongs on a blocking-pool thread: a
    // runtime thread waiting here might be the one the road needs. An exception thrown inside the
    // road comes out of get() and is turned into text below, so it does not reach the caller.
    return asio::co_spawn(*runtime, std::move(road), asio::use_future).get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace

bool ThemeService::themed_launch(const AppSettings& settings) {
  if (!settings.morva_theme) return false;
  // The road takes its settings by value, so the coroutine works on a copy and not on the caller's
  // record.
  auto launched = await_on_handing_runtime(themed_launch_road(*this, settings), "launch");
  // A false in here is an apply that failed and was already logged; the outer error is a road that
  // could not run or threw. Both answer false.
  if (launched) return *launched;
  LOG_WARN(kThemeLogTarget, "themed launch failed, falling back to plain launch: {}", launched.error());
  return false;
}

Expected<void, AppError> ThemeService::themed_restart_blocking(const AppSettings& settings) {
  if (!settings.morva_theme) return std::unexpected(AppError::internal("no theme is selected"));
  auto restarted =
      await_on_handing_runtime(themed_restart(*this, settings, *settings.morva_theme, /*apply=*/true), "restart");
  // The outer error is plain text from a road that could not run or threw, so it is wrapped as
  // internal; the inner one is the road's own AppError and passes unchanged.
  if (!restarted) return std::unexpected(AppError::internal(std::move(restarted.error())));
  if (!*restarted) return std::unexpected(std::move(restarted->error()));
  return {};
}

// ---- the commands' bodies ------------------------------------------------------

asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_apply(ThemeService& theme, const OperationLock& lock,
                                                                   std::string theme_ref) {
  CO_TRY(theme_operation_guard(lock));
  const AppSettings settings = load_settings().settings;
  auto applied = co_await apply_theme_with_fallback(theme, settings, std::move(theme_ref));
  // What gets saved is the id of the theme that was loaded, not theme_ref as it came in.
  const std::string id = CO_TRY(std::move(applied));
  AppSettings saved;
  {
    // On settings read afresh, so that what others changed meanwhile stays.
    const auto held = lock_settings_mutation();
    // The lock spans the read and the save, or a change made between them would be overwritten.
    // The block ends before the co_await, so the lock is not held while the coroutine is
    // suspended.
    saved = current_settings();
    saved.morva_theme = id;
    CO_TRY(save_settings(saved));
  }
  co_return co_await theme_status(theme, saved);
}

asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_try_on_restart(ThemeService& theme,
                                                                            const OperationLock& lock,
                                                                            std::string theme_ref) {
  CO_TRY(theme_operation_guard(lock));
  const AppSettings settings = load_settings().settings;
  auto tried = co_await themed_restart(theme, settings, std::move(theme_ref), false);
  CO_TRY(tried);
  // activeTheme in this answer is the theme saved before, not the one being tried on, because a
  // try-on saves nothing.
  co_return co_await theme_status(theme, settings);
}

asio::awaitable<Expected<ThemeStatus, AppError>> morva_theme_off(ThemeService& theme, const OperationLock& lock,
                                                                 bool full) {
  // The light switch-off skips the guard and the transaction check and leaves morvaTheme set, so a
  // later themed launch tries to apply that theme again.
  if (!full) {
    co_await theme.session().stop();
    co_return co_await theme_status(theme, load_settings().settings);
  }
  CO_TRY(theme_operation_guard(lock));
  CO_TRY(ensure_no_unfinished_theme_tx());
  // Stopped only after both checks, so a refused switch-off leaves the daemon as it was.
  co_await theme.session().stop();
  auto off_full = [&theme] { return theme.theme_off_full_blocking(); };
  auto joined = co_await spawn_blocking(off_full);
  if (!joined) co_return std::unexpected(blocking_task_failure(kOffTaskFailed, joined.error()));
  // An error here leaves before the save and morvaTheme stays set; a failure after the commit
  // arrives inside outcome and is returned once the setting is cleared.
  const ThemeOffOutcome outcome = CO_TRY(std::move(*joined));
  AppSettings saved;
  {
    // Cleared once the switch-off committed, even when a later step failed:
    // otherwise the next launch would put the theme back on.
    const auto held = lock_settings_mutation();
    saved = current_settings();
    saved.morva_theme.reset();
    CO_TRY(save_settings(saved));
  }
  if (outcome.after_commit) co_return std::unexpected(*outcome.after_commit);
  co_return co_await theme_status(theme, saved);
}

}  // namespace morva
