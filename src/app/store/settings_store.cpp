/*
 * Turns the text of settings.json into usable settings and back. A load parses one copy into a raw
 * record, trying the backup when the main file fails, then resolves texts and absent flags into
 * AppSettings and normalises the result. Parsing rejects a document, while the two later steps
 * replace odd values instead of failing. Neither loading nor saving takes the settings mutation
 * lock, so a caller that loads, changes and saves must hold it across all three.
 */
#include "src/app/store/settings_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/paths.hpp"

namespace morva {
namespace {

using json::Json;

// In seconds, from one minute to seven days (7 × 86400 = 604800). normalize_settings clamps into
// this range, so a stored 10 becomes 60.
constexpr uint64_t kMinCheckIntervalSeconds = 60;
constexpr uint64_t kMaxCheckIntervalSeconds = 604800;

constexpr std::string_view kDetailMissingDataDir = "无法定位 settings.json 数据目录";
constexpr std::string_view kDetailRecovered = "settings.json 已从 .bak 备份恢复";
constexpr std::string_view kDetailUnrecoverable = "settings.json 损坏且 .bak 备份不可用，已使用默认配置";

// The free texts and absent flags of the file, resolved into a record; the
// unknown-source and schema notes go into the outcome.
AppSettings resolve_raw_settings(RawAppSettings raw, SettingsLoadOutcome& outcome) {
  AppSettings s;
  s.schema_version = raw.schema_version;

  if (auto source = parse_update_source(raw.source)) {
    s.source = *source;
  } else {
    s.source = UpdateSource::Auto;
    LOG_WARN(kSettingsStoreLogTarget, "settings contains unknown source unknown_source={}", raw.source);
    append_detail(outcome.detail, fmt::format("未知更新源 {} 已归一为 auto", text::debug_quoted(raw.source)));
    // Moved last, because the log line and the detail above still read raw.source.
    outcome.unknown_source = std::move(raw.source);
  }

  // An unknown proxy mode becomes System without a note in the outcome, unlike an unknown source.
  s.proxy_mode = parse_proxy_mode(raw.proxy_mode).value_or(ProxyMode::System);

  // A file from before periodic checks existed holds only autoCheck; it then
  // stands for all three flags.
  const bool base = raw.auto_check.value_or(true);
  // With only autoCheck=false in the file, base is false and so are all three flags. With only
  // periodicCheck=false, base is true: startup checks stay on, while auto_check follows
  // periodic_check to false.
  s.periodic_check = raw.periodic_check.value_or(base);
  s.auto_check = raw.auto_check.value_or(s.periodic_check);
  s.check_on_startup = raw.check_on_startup.value_or(base);
  s.periodic_check_interval_seconds = raw.periodic_check_interval_seconds.value_or(900);

  s.custom_url = std::move(raw.custom_url);
  s.ask_before = raw.ask_before;
  s.signed_only = raw.signed_only;
  s.confirm_close = raw.confirm_close;
  s.windows_install_mode = std::move(raw.windows_install_mode);
  s.install_root = std::move(raw.install_root);
  s.custom_proxy_url = std::move(raw.custom_proxy_url);
  s.disable_morva_self_updates = raw.disable_morva_self_updates;
  s.skipped_morva_update = std::move(raw.skipped_morva_update);
  s.morva_theme = std::move(raw.morva_theme);
  s.morva_theme_dir = std::move(raw.morva_theme_dir);
  s.morva_theme_store_dir = std::move(raw.morva_theme_store_dir);
  s.skin_groups = std::move(raw.skin_groups);

  // A newer file is still used, with a note. The comparison has to come before normalize_settings,
  // which overwrites schema_version with the supported one.
  if (s.schema_version > kSettingsSchemaVersion) {
    append_detail(outcome.detail, fmt::format("settings.json schema_version={} 高于当前支持版本 {}", s.schema_version,
                                              kSettingsSchemaVersion));
  }
  return s;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

// TRY leaves at the first failure, so a single value its reader refuses rejects the whole
// document; read_settings_file then yields nothing and the backup gets its turn.
Expected<RawAppSettings, std::string> parse_raw_settings(std::string_view text) {
  const Json doc = TRY(json::parse(text));
  if (!doc.is_object()) return std::unexpected(json::invalid_type(doc, "struct AppSettings"));

  RawAppSettings raw;
  raw.schema_version = TRY(json::defaulted(doc, "schemaVersion", json::read_u32, uint32_t{1}));
  raw.source = TRY(json::defaulted(doc, "source", json::read_string, std::string("auto")));
  raw.custom_url = TRY(json::defaulted(doc, "customUrl", json::read_string, std::string()));
  raw.auto_check = TRY(json::nullable(doc, "autoCheck", json::read_bool));
  raw.check_on_startup = TRY(json::nullable(doc, "checkOnStartup", json::read_bool));
  raw.periodic_check = TRY(json::nullable(doc, "periodicCheck", json::read_bool));
  raw.periodic_check_interval_seconds = TRY(json::nullable(doc, "periodicCheckIntervalSeconds", json::read_u64));
  raw.ask_before = TRY(json::defaulted(doc, "askBefore", json::read_bool, true));
  raw.signed_only = TRY(json::defaulted(doc, "signedOnly", json::read_bool, true));
  raw.confirm_close = TRY(json::defaulted(doc, "confirmClose", json::read_bool, true));
  raw.windows_install_mode = TRY(json::defaulted(doc, "windowsInstallMode", json::read_string, std::string("msix")));
  // Looked up by hand so that default_install_root() runs only when the key is missing; as a
  // fallback argument it would be computed on every parse.
  if (const Json* root = json::find(doc, "installRoot"))
    raw.install_root = TRY(json::read_string(*root));
  else
    raw.install_root = default_install_root();
  raw.proxy_mode = TRY(json::defaulted(doc, "proxyMode", json::read_string, std::string("system")));
  raw.custom_proxy_url = TRY(json::defaulted(doc, "customProxyUrl", json::read_string, std::string()));
  raw.disable_morva_self_updates = TRY(json::defaulted(doc, "disableMorvaSelfUpdates", json::read_bool, false));
  raw.skipped_morva_update = TRY(json::nullable(doc, "skippedMorvaUpdate", skipped_morva_update_from_json));
  raw.morva_theme = TRY(json::nullable(doc, "morvaTheme", json::read_string));
  raw.morva_theme_dir = TRY(json::nullable(doc, "morvaThemeDir", json::read_string));
  raw.morva_theme_store_dir = TRY(json::nullable(doc, "morvaThemeStoreDir", json::read_string));
  raw.skin_groups = TRY(json::defaulted(doc, "skinGroups", skin_groups_from_json, std::vector<SkinGroup>{}));
  return raw;
}

// Read and parse failures look the same to the caller: both give no value, and the reason is
// dropped.
std::optional<RawAppSettings> read_settings_file(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::nullopt;
  auto raw = parse_raw_settings(*bytes);
  if (!raw) return std::nullopt;
  return std::move(*raw);
}

std::pair<std::optional<RawAppSettings>, platform::LoadSource> read_settings_with_backup(
    const std::filesystem::path& path) {
  // Passing the parsing reader makes a main file with broken JSON lead to the backup too, not just
  // one that cannot be opened.
  return platform::read_with_backup(path, read_settings_file);
}

Expected<ProxyMode, std::string> parse_proxy_mode(std::string_view text) {
  if (const auto mode = kProxyModeTexts.parse(text::ascii_lower(text::trim(text)))) return *mode;
  return std::unexpected(std::string(text));
}

// Edits the record in place. Texts are trimmed before they are tested for emptiness, so an address
// or root made of blanks counts as empty.
void normalize_settings(AppSettings& s) {
  s.schema_version = kSettingsSchemaVersion;
  s.signed_only = true;
  // The stored autoCheck has no say of its own here: it mirrors periodic_check, whatever the file
  // held.
  s.auto_check = s.periodic_check;
  s.periodic_check_interval_seconds =
      std::clamp(s.periodic_check_interval_seconds, kMinCheckIntervalSeconds, kMaxCheckIntervalSeconds);

  if (s.windows_install_mode != "msix" && s.windows_install_mode != "portable") s.windows_install_mode = "msix";

  // A POSIX absolute root counts too, so a root chosen on a Linux host is not
  // reset at every load.
  s.install_root = trimmed(s.install_root);
  if (s.install_root.empty() || !winpath::is_absolute_on_host(s.install_root))
    s.install_root = default_install_location(kHostPlatform);

  s.custom_url = trimmed(s.custom_url);
  s.custom_proxy_url = trimmed(s.custom_proxy_url);
  // Custom without an address has nothing to point at, so the choice falls back. An address stored
  // while another choice is active is kept.
  if (s.source == UpdateSource::Custom && s.custom_url.empty()) s.source = UpdateSource::Auto;
  if (s.proxy_mode == ProxyMode::Custom && s.custom_proxy_url.empty()) s.proxy_mode = ProxyMode::System;

  if (s.skipped_morva_update) {
    SkippedMorvaUpdate& skipped = *s.skipped_morva_update;
    skipped.platform = text::ascii_lower(text::trim(skipped.platform));
    skipped.target = trimmed(skipped.target);
    skipped.version = trimmed(skipped.version);
    const bool known_platform = skipped.platform == "windows" || skipped.platform == "macos";
    // A skip record counts only when complete: platform " Windows " is kept as "windows", while
    // "linux" drops the whole record. The reset destroys what `skipped` refers to, so nothing may
    // use that reference afterwards.
    if (!known_platform || skipped.target.empty() || skipped.version.empty()) s.skipped_morva_update.reset();
  }
}

SettingsLoad load_settings() {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) {
    LOG_ERROR(kSettingsStoreLogTarget, "configuration corrupt which=settings detail=missing-data-dir");
    SettingsLoadOutcome outcome;
    outcome.status = LoadStatus::Corrupt;
    outcome.detail = std::string(kDetailMissingDataDir);
    return {AppSettings::make_default(), std::move(outcome)};
  }

  const std::filesystem::path path = *data_dir / kSettingsFileName;
  SettingsLoadOutcome outcome;
  outcome.backup_available = platform::backup_file_exists(path);
  // With neither copy present this is a fresh start, not damage, so the status keeps its initial
  // value. A missing main file with a backup beside it goes on to the recovery below.
  if (!outcome.backup_available && !platform::exists(path, platform::Links::Follow))
    return {AppSettings::make_default(), std::move(outcome)};

  auto [raw, source] = read_settings_with_backup(path);
  // The None case has to return: raw is dereferenced after the switch, which needs a copy that was
  // read.
  switch (source) {
    case platform::LoadSource::Primary: break;
    case platform::LoadSource::Backup:
      outcome.status = LoadStatus::Recovered;
      LOG_WARN(kSettingsStoreLogTarget, "configuration recovered from backup which=settings detail=settings.json");
      append_detail(outcome.detail, kDetailRecovered);
      break;
    case platform::LoadSource::None: {
      outcome.status = LoadStatus::Corrupt;
      LOG_ERROR(kSettingsStoreLogTarget, "configuration corrupt which=settings detail=unrecoverable");
      append_detail(outcome.detail, kDetailUnrecoverable);
      AppSettings settings = AppSettings::make_default();
      normalize_settings(settings);
      return {std::move(settings), std::move(outcome)};
    }
  }

  // Resolving appends to the same detail, so a recovery note comes before notes on an unknown
  // source or a newer schema.
  AppSettings settings = resolve_raw_settings(std::move(*raw), outcome);
  normalize_settings(settings);
  return {std::move(settings), std::move(outcome)};
}

AppSettings current_settings() { return load_settings().settings; }

Expected<void, AppError> save_settings(const AppSettings& settings) {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::unexpected(AppError::internal("no data directory"));

  std::string bytes;
  // The whole text is built before the file is touched, so an exception here leaves the stored
  // settings as they were and becomes an ordinary error.
  try {
    bytes = app_settings_file_text(settings);
  } catch (const std::exception& ex) {
    return std::unexpected(AppError::internal(fmt::format("serialize settings: {}", ex.what())));
  }

  if (auto written = platform::write_atomic(*data_dir / kSettingsFileName, bytes); !written)
    return std::unexpected(AppError::internal(fmt::format("write settings: {}", written.error().text)));
  return {};
}

}  // namespace morva
