/*
 * Gives the theme commands their shared checks and answers. A command that changes the app runs
 * the refusals first, then resolves and validates the theme, and hands its folder to the daemon
 * last. Those steps return their failure so that the caller can stop, whereas theme_status turns
 * failures into false or empty fields and always yields a record.
 */
#include "src/app/theme/theme_commands.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "engines/theme/cdp/http.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/native_backup.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/win/install_location.hpp"

namespace morva {

namespace asio = boost::asio;
namespace engine = morva_theme_engine;

namespace {

// Whether the transaction root holds work a native change must wait for:
// one unfinished transaction, or a scan that cannot tell (several
// unfinished ones, a journal that cannot be read), which refuses every
// native change just the same.
bool recovery_required() {
  const auto root = native_theme_tx_dir();
  // Without a root there is nothing to scan and the answer is no, whereas
  // ensure_no_unfinished_theme_tx returns the same failure as an error.
  if (!root) return false;
  const auto found = scan_unfinished_transactions(*root);
  return !found || found->has_value();
}

}  // namespace

asio::awaitable<ThemeStatus> theme_status(ThemeService& theme, const AppSettings& settings) {
  ThemeStatus status;
  status.cdpReady = co_await engine::cdp_browser_ws_url(engine::kDevToolsPort, theme.command_timings().cdp);
  if (const auto paths = native_theme_paths()) status.nativeBackupPresent = native_backup_present(*paths);
  status.recoveryRequired = recovery_required();
  status.activeTheme = settings.morva_theme;
  status.daemon = co_await theme.session().snapshot();
  status.morvaRunning = is_morva_running(theme.install_probe());
  if (auto store = theme.store().theme_store_dir(settings)) status.storeDir = std::move(*store);
  status.tryOnStash = read_tryon_stash().has_value();
  co_return status;
}

Expected<void, AppError> theme_operation_guard(const OperationLock& lock) {
  if (get_operation_snapshot(lock)) return std::unexpected(AppError::engine(std::string(kThemeBusyMessage)));
  return {};
}

std::optional<std::string> installed_morva_version(InstallProbe& probe) {
  auto install = locate_managed_install(probe);
  if (!install) return std::nullopt;
  return std::move(install->version);
}

Expected<void, AppError> ensure_no_unfinished_theme_tx() {
  const std::filesystem::path root = TRY(native_theme_tx_dir());
  auto found = scan_unfinished_transactions(root);
  if (!found) return std::unexpected(theme_error_text(found.error()));
  // The outer result is the scan, the inner one the transaction it found: only a good scan that
  // found nothing lets the caller go on.
  if (!*found) return {};
  const UnfinishedTx& entry = **found;
  return std::unexpected(AppError::engine(
      fmt::format("存在未完结的原生主题事务（txId={}，phase={}）——重启 Manager 可触发自动恢复，或手动检查 {}",
                  entry.journal.tx_id, engine::display_name(entry.journal.phase), entry.dir.string())));
}

Expected<std::string, AppError> load_theme_by_ref(const ThemeStoreService& store, const AppSettings& settings,
                                                  std::string_view theme_ref) {
  const std::filesystem::path dir = TRY(store.resolve_theme_dir(settings, theme_ref));
  auto loaded = engine::load_theme_dir(dir);
  if (!loaded) return std::unexpected(theme_error_text(loaded.error()));
  return std::move(loaded->config.id);
}

Expected<engine::MorvaThemeSection, AppError> require_native_section(const engine::LoadedTheme& theme) {
  if (!theme.native_theme) return std::unexpected(AppError::engine(std::string(kNoNativeSectionMessage)));
  auto section = engine::validate_morva_theme_section(*theme.native_theme, kNativeMinContrast, false);
  if (!section) return std::unexpected(theme_error_text(section.error()));
  return std::move(*section);
}

std::optional<engine::MorvaThemeSection> tryon_native_plan(const engine::LoadedTheme& theme) {
  if (!theme.native_theme) return std::nullopt;
  // Validated with the same arguments as in require_native_section, so both roads hold a section
  // to one standard; only the outcome of a failure differs.
  auto section = engine::validate_morva_theme_section(*theme.native_theme, kNativeMinContrast, false);
  if (section) return std::move(*section);
  LOG_WARN(kThemeLogTarget, "morvaTheme 校验失败，试穿降级为仅 CSS: {}", section.error().to_string());
  return std::nullopt;
}

asio::awaitable<Expected<void, AppError>> hand_theme_to_daemon(ThemeService& theme, const std::filesystem::path& dir) {
  const engine::ThemeSender daemon = co_await theme.session().daemon_handle();
  // A true from send means that the folder was handed over, not that the theme is showing; the
  // full apply waits for that confirmation separately.
  if (!daemon.send(dir)) co_return std::unexpected(AppError::internal(std::string(kDaemonGoneMessage)));
  co_return Expected<void, AppError>{};
}

AppError blocking_task_failure(std::string_view prefix, const AppError& joined) {
  std::string_view reason = joined.message;
  // Six is the length of "join: ". With the prefix "X: ", the message "join: stopped" becomes "X:
  // stopped"; a message without that start is kept whole.
  if (reason.starts_with("join: ")) reason.remove_prefix(6);
  return AppError::internal(std::string(prefix) + std::string(reason));
}

asio::awaitable<ThemeStatus> morva_theme_status(ThemeService& theme) {
  // theme_status holds a reference to the settings across its suspensions, so they live in this
  // coroutine's frame until it has answered.
  const AppSettings settings = load_settings().settings;
  co_return co_await theme_status(theme, settings);
}

}  // namespace morva
