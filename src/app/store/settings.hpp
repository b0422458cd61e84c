#pragma once
// The user's settings record, AppSettings, with its enumerations, defaults
// and JSON forms. Where the record lives and how it is loaded leniently and
// saved is settings_store.hpp; this header is the record itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace morva {

// Release source of the managed app's packages.
enum class UpdateSource { Auto, Mirror, Official, Custom };
inline constexpr json::EnumTexts<UpdateSource, 4> kUpdateSourceTexts{
    "UpdateSource",
    {UpdateSource::Auto, UpdateSource::Mirror, UpdateSource::Official, UpdateSource::Custom},
    {"auto", "mirror", "official", "custom"}};
std::string_view to_string(UpdateSource source);

// How network fetches reach the network.
enum class ProxyMode { System, Direct, Custom };
inline constexpr json::EnumTexts<ProxyMode, 3> kProxyModeTexts{
    "ProxyMode", {ProxyMode::System, ProxyMode::Direct, ProxyMode::Custom}, {"system", "direct", "custom"}};
std::string_view to_string(ProxyMode mode);

// The host's native processor architecture. Its names are also its text in
// messages ("X64", "Arm64", "Unknown").
enum class HostArch { X64, Arm64, Unknown };
std::string_view to_string(HostArch arch);

// The operating-system family the default install location is computed for.
enum class HostPlatform { Windows, Macos, Linux, Unknown };

// The host the program is built for: the Windows build on every host, or
// the macOS build (MORVA_HOST_MACOS), which carries the macOS flows.
#ifdef MORVA_HOST_MACOS
inline constexpr HostPlatform kHostPlatform = HostPlatform::Macos;
#else
inline constexpr HostPlatform kHostPlatform = HostPlatform::Windows;
#endif

// The enumerations as the interface sends them: exact texts only.
Expected<UpdateSource, std::string> read_update_source_exact(const json::Json& value);
Expected<ProxyMode, std::string> read_proxy_mode_exact(const json::Json& value);

// The managed-app update the user chose to skip.
struct SkippedMorvaUpdate {
  std::string platform;     // "windows" or "macos"
  std::string target;       // "windows:<moniker or version>" / "macos:<build>"
  std::string version;      // as shown to the user
  uint64_t skipped_at = 0;  // milliseconds since the Unix epoch

  bool operator==(const SkippedMorvaUpdate&) const = default;
  static constexpr std::string_view record_name = "SkippedMorvaUpdate";
  static constexpr auto fields = std::tuple{
      json::field("platform", &SkippedMorvaUpdate::platform), json::field("target", &SkippedMorvaUpdate::target),
      json::field("version", &SkippedMorvaUpdate::version), json::field("skippedAt", &SkippedMorvaUpdate::skipped_at)};
};

// A group of themes the user made in the interface.
struct SkinGroup {
  std::string id;
  std::string name;
  std::vector<std::string> skin_ids;

  bool operator==(const SkinGroup&) const = default;
  static constexpr std::string_view record_name = "SkinGroup";
  static constexpr auto fields = std::tuple{json::field("id", &SkinGroup::id), json::field("name", &SkinGroup::name),
                                            json::defaulted_field("skinIds", &SkinGroup::skin_ids)};
};

// The settings record; members in the order of its JSON keys.
struct AppSettings {
  uint32_t schema_version = 1;
  UpdateSource source = UpdateSource::Auto;
  std::string custom_url;
  bool auto_check = true;
  bool check_on_startup = true;
  bool periodic_check = true;
  uint64_t periodic_check_interval_seconds = 900;
  bool ask_before = true;
  bool signed_only = true;
  bool confirm_close = true;
  std::string windows_install_mode = "msix";
  std::string install_root;  // make_default() fills in the host's default
  ProxyMode proxy_mode = ProxyMode::System;
  std::string custom_proxy_url;
  bool disable_morva_self_updates = false;
  std::optional<SkippedMorvaUpdate> skipped_morva_update;
  std::optional<std::string> morva_theme;
  std::optional<std::string> morva_theme_dir;
  std::optional<std::string> morva_theme_store_dir;
  std::vector<SkinGroup> skin_groups;

  // The defaults, with `install_root` at the host's default install location.
  // Touches no file.
  static AppSettings make_default();

  bool operator==(const AppSettings&) const = default;
  static constexpr std::string_view record_name = "AppSettings";
  static constexpr auto fields =
      std::tuple{json::defaulted_field("schemaVersion", &AppSettings::schema_version),
                 json::defaulted_field("source", &AppSettings::source, read_update_source_exact),
                 json::field("customUrl", &AppSettings::custom_url),
                 json::field("autoCheck", &AppSettings::auto_check),
                 json::defaulted_field("checkOnStartup", &AppSettings::check_on_startup),
                 json::defaulted_field("periodicCheck", &AppSettings::periodic_check),
                 json::defaulted_field("periodicCheckIntervalSeconds", &AppSettings::periodic_check_interval_seconds),
                 json::field("askBefore", &AppSettings::ask_before),
                 json::field("signedOnly", &AppSettings::signed_only),
                 json::defaulted_field("confirmClose", &AppSettings::confirm_close),
                 json::defaulted_field("windowsInstallMode", &AppSettings::windows_install_mode),
                 json::defaulted_field("installRoot", &AppSettings::install_root),
                 json::defaulted_field("proxyMode", &AppSettings::proxy_mode, read_proxy_mode_exact),
                 json::defaulted_field("customProxyUrl", &AppSettings::custom_proxy_url),
                 json::defaulted_field("disableMorvaSelfUpdates", &AppSettings::disable_morva_self_updates),
                 json::nullable_field("skippedMorvaUpdate", &AppSettings::skipped_morva_update),
                 json::nullable_field("morvaTheme", &AppSettings::morva_theme),
                 json::nullable_field("morvaThemeDir", &AppSettings::morva_theme_dir),
                 json::nullable_field("morvaThemeStoreDir", &AppSettings::morva_theme_store_dir),
                 json::defaulted_field("skinGroups", &AppSettings::skin_groups)};
};

// The schema version this build reads and writes.
inline constexpr uint32_t kSettingsSchemaVersion = 1;

// The default install folder for a platform: on Windows the local
// application-data folder, "Programs", "Morva"; fixed texts when the user's
// folders cannot be resolved. Never fails.
std::string default_install_location(HostPlatform platform);
// default_install_location for this build's platform.
std::string default_install_root();

// "auto", "mirror", "official", "custom" after trimming Unicode white space and
// lower-casing ASCII letters; any other text is returned unchanged as the error.
Expected<UpdateSource, std::string> parse_update_source(std::string_view text);

// The host's native processor architecture: Arm64 for an arm64 machine, X64
// for every other machine.
HostArch detect_host_arch();
// The rule behind detect_host_arch on POSIX, over the machine name of uname.
HostArch host_arch_from_machine(std::string_view machine);

// The file form (two-space pretty, no trailing line break) and the interface
// form (compact) of the same object.
std::string app_settings_file_text(const AppSettings& settings);
std::string app_settings_interface_text(const AppSettings& settings);

// The strict reader of the record the interface sends: an object; `customUrl`,
// `autoCheck`, `askBefore` and `signedOnly` are required, every other key takes
// its default; exact types and enumeration texts. No normalisation.
Expected<AppSettings, std::string> app_settings_from_json(const json::Json& value);

// Readers of the nested records, shared by the strict reader and the lenient
// reader of the settings file: every key of SkippedMorvaUpdate is required;
// a skin group needs `id` and `name`, `skinIds` defaults to empty. Unknown keys
// are ignored.
Expected<SkippedMorvaUpdate, std::string> skipped_morva_update_from_json(const json::Json& value);
Expected<std::vector<SkinGroup>, std::string> skin_groups_from_json(const json::Json& value);

}  // namespace morva
