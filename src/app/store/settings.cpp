/*
 * Supplies the conversions and defaults behind the settings record: enumeration texts, install
 * locations, host architecture and JSON in both directions. The record's field list drives the
 * writers and the strict reader, so the file and interface texts differ only in layout. The
 * install root is the one default that depends on the host: its initial value is empty, and
 * make_default and app_settings_from_json fill it through default_install_root.
 */
#include "src/app/store/settings.hpp"

#include <filesystem>

#include "base/text.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_info.hpp"

namespace morva {
namespace {

using json::Json;

// The variable and the tilde in these fallbacks stay literal text; nothing here expands them.
constexpr std::string_view kWindowsInstallFallback = "%LOCALAPPDATA%\\Programs\\Morva";
constexpr std::string_view kMacosInstallFallback = "~/Applications/Morva.app";
constexpr std::string_view kOtherInstallLocation = "Morva";

}  // namespace

std::string_view to_string(UpdateSource source) { return kUpdateSourceTexts.to_string(source); }

std::string_view to_string(ProxyMode mode) { return kProxyModeTexts.to_string(mode); }

std::string_view to_string(HostArch arch) {
  switch (arch) {
    case HostArch::X64: return "X64";
    case HostArch::Arm64: return "Arm64";
    case HostArch::Unknown: return "Unknown";
  }
  // Reached only by a value outside the enumeration. Without a default label, the compiler can
  // warn when a new enumerator lacks a case.
  return "Unknown";
}

// The enumerations from the interface: exact texts only.
Expected<UpdateSource, std::string> read_update_source_exact(const Json& value) {
  return kUpdateSourceTexts.read(value);
}

Expected<ProxyMode, std::string> read_proxy_mode_exact(const Json& value) { return kProxyModeTexts.read(value); }

AppSettings AppSettings::make_default() {
  AppSettings settings;
  settings.install_root = default_install_root();
  return settings;
}

// The argument picks the layout, while the folders come from the running host. On Windows a local
// folder of "D:\Local" gives "D:\Local\Programs\Morva".
std::string default_install_location(HostPlatform platform) {
  // All three user folders must resolve, as the system's known-folder lookup
  // asks for them together.
  const auto home = platform::home_dir();
  const auto roaming = platform::roaming_app_data_dir();
  const auto local = platform::local_app_data_dir();
  // A missing roaming folder alone selects the fallback text, although no returned path is built
  // from it.
  const bool resolved = home && roaming && local;
  switch (platform) {
    case HostPlatform::Windows:
      return resolved ? text::path_text(*local / "Programs" / "Morva") : std::string(kWindowsInstallFallback);
    case HostPlatform::Macos:
      return resolved ? text::path_text(*home / "Applications" / "Morva.app") : std::string(kMacosInstallFallback);
    case HostPlatform::Linux:
    case HostPlatform::Unknown: return std::string(kOtherInstallLocation);
  }
  return std::string(kOtherInstallLocation);
}

std::string default_install_root() { return default_install_location(kHostPlatform); }

Expected<UpdateSource, std::string> parse_update_source(std::string_view text) {
  // " Mirror " is trimmed and lower-cased to "mirror" and matches. The error below carries the
  // untouched input, spaces and case included.
  if (const auto source = kUpdateSourceTexts.parse(text::ascii_lower(text::trim(text)))) return *source;
  return std::unexpected(std::string(text));
}

// Names are compared exactly, and an empty or unfamiliar one counts as X64, so HostArch::Unknown
// does not come from here.
HostArch host_arch_from_machine(std::string_view machine) {
  if (machine == "aarch64" || machine == "arm64") return HostArch::Arm64;
  return HostArch::X64;
}

HostArch detect_host_arch() { return host_arch_from_machine(platform::native_machine()); }

std::string app_settings_file_text(const AppSettings& settings) { return json::pretty(json::to_json(settings)); }

std::string app_settings_interface_text(const AppSettings& settings) { return json::compact(json::to_json(settings)); }

Expected<SkippedMorvaUpdate, std::string> skipped_morva_update_from_json(const Json& value) {
  return json::from_json<SkippedMorvaUpdate>(value);
}

Expected<std::vector<SkinGroup>, std::string> skin_groups_from_json(const Json& value) {
  return json::read_value<std::vector<SkinGroup>>(value);
}

Expected<AppSettings, std::string> app_settings_from_json(const Json& value) {
  // The host's default install root is looked up only when the key is missing.
  auto settings = json::from_json<AppSettings>(value);
  // A missing key and an explicit empty text both leave install_root empty, so the key itself is
  // looked up: an "installRoot" of "" stays empty, and only an absent one gets the default.
  // Testing settings first limits the lookup to values that were read successfully.
  if (settings && !json::find(value, "installRoot")) settings->install_root = default_install_root();
  return settings;
}

}  // namespace morva
