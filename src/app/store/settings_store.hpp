#pragma once
// The settings store: settings.json in the data folder, read leniently with
// fallback to its ".bak" copy, normalised on every load, saved atomically.
// Nothing is cached; every caller loads afresh.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "platform/atomic_file.hpp"
#include "src/app/store/load_outcome.hpp"
#include "src/app/store/settings.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kSettingsStoreLogTarget = "morva_app_manager_lib::app::settings_store";
inline constexpr std::string_view kSettingsFileName = "settings.json";

// settings.json as read from disk, before the free texts are resolved: every
// key may be missing; the three check flags and the interval stay absent
// when missing or null.
struct RawAppSettings {
  uint32_t schema_version = 1;
  std::string source = "auto";
  std::string custom_url;
  std::optional<bool> auto_check;
  std::optional<bool> check_on_startup;
  std::optional<bool> periodic_check;
  std::optional<uint64_t> periodic_check_interval_seconds;
  bool ask_before = true;
  bool signed_only = true;
  bool confirm_close = true;
  std::string windows_install_mode = "msix";
  std::string install_root;  // default_install_root() when missing
  std::string proxy_mode = "system";
  std::string custom_proxy_url;
  bool disable_morva_self_updates = false;
  std::optional<SkippedMorvaUpdate> skipped_morva_update;
  std::optional<std::string> morva_theme;
  std::optional<std::string> morva_theme_dir;
  std::optional<std::string> morva_theme_store_dir;
  std::vector<SkinGroup> skin_groups;

  bool operator==(const RawAppSettings&) const = default;
};

// The lenient reader over the text of settings.json; the error says why the
// file counts as unreadable (callers of the store drop it).
Expected<RawAppSettings, std::string> parse_raw_settings(std::string_view text);

// One copy of the file, read and parsed; none when it is missing, unreadable
// or not a valid settings document.
std::optional<RawAppSettings> read_settings_file(const std::filesystem::path& path);

// The file, else its ".bak" copy, with which of them served.
std::pair<std::optional<RawAppSettings>, platform::LoadSource> read_settings_with_backup(
    const std::filesystem::path& path);

// "system", "direct", "custom" after trimming and ASCII lower-casing; any other
// text is returned unchanged as the error.
Expected<ProxyMode, std::string> parse_proxy_mode(std::string_view text);

// Brings a record into the shape every caller may rely on (schema version 1,
// signed packages only, a known install mode, an absolute install root, ...).
void normalize_settings(AppSettings& settings);

struct SettingsLoad {
  AppSettings settings;
  SettingsLoadOutcome outcome;
};

// Never fails: every problem ends in usable settings and is reported in the
// outcome and the log. Never writes a file.
SettingsLoad load_settings();
AppSettings current_settings();

// Writes the settings unchanged (no normalisation) in the file form through
// write_atomic. Fails with Internal "no data directory", "serialize settings: …"
// or "write settings: …". Logs nothing.
Expected<void, AppError> save_settings(const AppSettings& settings);

}  // namespace morva
