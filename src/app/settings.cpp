/*
 * Turns the app's settings into JSON and back, gives the enumerations their texts, and works out
 * the default install folder and the host's processor type. Writing runs through
 * app_settings_to_json, which the file text and the interface text share. Reading runs through an
 * ObjectReader: keys are asked for one after another, the reader remembers what went wrong, and
 * finish() has to be checked before the filled struct is used. The two directions repeat the key
 * names separately, so a key renamed in one must be renamed in the other.
 */
#include "src/app/settings.hpp"

#include <filesystem>

#include "base/text.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_info.hpp"

namespace morva {
namespace {

using json::Json;

// These two are returned as they stand, with the variable and the tilde unexpanded, when the user
// folders cannot be resolved.
constexpr std::string_view kWindowsInstallFallback = "%LOCALAPPDATA%\\Programs\\Morva";
constexpr std::string_view kMacosInstallFallback = "~/Applications/Morva.app";
constexpr std::string_view kOtherInstallLocation = "Morva";

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  const std::string raw = path.string();
  if (text::is_valid_utf8(raw)) return raw;
  std::string out;
  // decode_utf8 moves pos past what it decoded; the loop ends only because of that.
  size_t pos = 0;
  while (pos < raw.size()) text::append_utf8(out, text::decode_utf8(raw, pos));
  return out;
}

// Reads an object's members in key order. The first type or value error
// wins; a missing required key is reported only when every present key was
// well-formed, naming the first missing key in key order.
class ObjectReader {
 public:
  // Keeps a reference, not a copy, so the JSON object must outlive the reader.
  explicit ObjectReader(const Json& object) : object_(object) {}

  // A missing key keeps the value already in `out`.
  template <class Reader, class T>
  void optional_key(std::string_view key, Reader&& reader, T& out) {
    // After the first error the remaining calls do nothing, so a later bad value cannot replace
    // the error already held.
    if (error_) return;
    // Only absence counts as missing here: a null is handed to the reader function, and
    // read_update_source_exact, for one, refuses it as a wrong type.
    if (const Json* member = json::find(object_, key)) assign(reader(*member), out);
  }

  template <class Reader, class T>
  void required_key(std::string_view key, Reader&& reader, T& out) {
    if (error_) return;
    const Json* member = json::find(object_, key);
    if (!member) {
      // Noted but not treated as an error yet, so that later keys are still checked. For a skin
      // group without "id" whose "name" is refused by its reader, finish() reports the "name"
      // error, not the missing "id".
      if (!missing_) missing_ = json::missing_field(key);
      return;
    }
    assign(reader(*member), out);
  }

  // Missing and null both give the empty optional.
  template <class Reader, class T>
  void nullable_key(std::string_view key, Reader&& reader, std::optional<T>& out) {
    if (error_) return;
    // The result has two layers: the outer one says whether reading worked, the inner one whether
    // there was a value. Only a good outer result overwrites `out`, and it may overwrite it with
    // an empty optional.
    auto value = json::nullable(object_, key, reader);
    if (!value) {
      error_ = std::move(value.error());
      return;
    }
    out = std::move(*value);
  }

  // Tests error_ before missing_, which is what gives a malformed value precedence over an absent
  // key. Without this call both kinds of failure go unnoticed, since the key methods return
  // nothing.
  std::expected<void, std::string> finish() const {
    if (error_) return std::unexpected(*error_);
    if (missing_) return std::unexpected(*missing_);
    return {};
  }

 private:
  // On failure `out` keeps its old value, so the struct being filled may be half old and half new;
  // callers drop it when finish() fails.
  template <class Result, class T>
  void assign(Result&& result, T& out) {
    if (!result) {
      error_ = std::move(result.error());
      return;
    }
    out = std::move(*result);
  }

  const Json& object_;
  std::optional<std::string> error_;
  std::optional<std::string> missing_;
};

// The enumerations from the interface: exact texts only.
std::expected<UpdateSource, std::string> read_update_source_exact(const Json& value) {
  // The type test must come first, because get_ref below demands a string.
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum UpdateSource"));
  const std::string& text = value.get_ref<const std::string&>();
  // Compares with the texts to_string writes, so what was saved reads back. Neither case nor
  // spaces are forgiven: "Mirror" is refused here, though parse_update_source accepts it. A new
  // enumerator has to be added to this list and to the one in the error below.
  for (UpdateSource s : {UpdateSource::Auto, UpdateSource::Mirror, UpdateSource::Official, UpdateSource::Custom})
    if (text == to_string(s)) return s;
  return std::unexpected(json::unknown_variant(text, {"auto", "mirror", "official", "custom"}));
}

std::expected<ProxyMode, std::string> read_proxy_mode_exact(const Json& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum ProxyMode"));
  const std::string& text = value.get_ref<const std::string&>();
  // Like the update source, a new mode needs an entry here, in the error's list and in to_string.
  for (ProxyMode m : {ProxyMode::System, ProxyMode::Direct, ProxyMode::Custom})
    if (text == to_string(m)) return m;
  return std::unexpected(json::unknown_variant(text, {"system", "direct", "custom"}));
}

// Both "id" and "name" must be present; a group without "skinIds" is accepted and gets an empty
// list. Keys not asked for are ignored.
std::expected<SkinGroup, std::string> skin_group_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct SkinGroup"));
  SkinGroup group;
  ObjectReader reader(value);
  reader.required_key("id", json::read_string, group.id);
  reader.required_key("name", json::read_string, group.name);
  reader.optional_key("skinIds", json::read_string_list, group.skin_ids);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return group;
}

Json skipped_update_to_json(const SkippedMorvaUpdate& skipped) {
  Json out = Json::object();
  out["platform"] = skipped.platform;
  out["target"] = skipped.target;
  out["version"] = skipped.version;
  out["skippedAt"] = skipped.skipped_at;
  return out;
}

Json skin_group_to_json(const SkinGroup& group) {
  Json out = Json::object();
  out["id"] = group.id;
  out["name"] = group.name;
  // Set before the loop so that a group without skins is written with an empty array.
  out["skinIds"] = Json::array();
  for (const std::string& id : group.skin_ids) out["skinIds"].push_back(id);
  return out;
}

// An empty optional becomes an explicit null, which nullable_key reads back as empty. `fn` has to
// return Json so that both arms of the conditional have the same type.
template <class T, class Fn>
Json optional_to_json(const std::optional<T>& value, Fn&& fn) {
  return value ? fn(*value) : Json(nullptr);
}

// Wraps the conversion as a function so that optional text can go through optional_to_json like
// the skipped update does.
Json text_json(const std::string& s) { return Json(s); }

}  // namespace

// These texts are also the stored form that read_update_source_exact matches, so changing one
// makes settings saved earlier unreadable.
std::string_view to_string(UpdateSource source) {
  switch (source) {
    case UpdateSource::Auto: return "auto";
    case UpdateSource::Mirror: return "mirror";
    case UpdateSource::Official: return "official";
    case UpdateSource::Custom: return "custom";
  }
  // Reached only by a value outside the enumerators, for instance one cast from a number.
  return "auto";
}

std::string_view to_string(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::System: return "system";
    case ProxyMode::Direct: return "direct";
    case ProxyMode::Custom: return "custom";
  }
  return "system";
}

std::string_view to_string(HostArch arch) {
  switch (arch) {
    case HostArch::X64: return "X64";
    case HostArch::Arm64: return "Arm64";
    case HostArch::Unknown: return "Unknown";
  }
  return "Unknown";
}

// Adds the install root, which depends on the user's folders and so has to be computed at run
// time, to otherwise default-constructed settings.
AppSettings AppSettings::make_default() {
  AppSettings settings;
  settings.install_root = default_install_root();
  return settings;
}

// `platform` picks the layout, but the folders are those of the machine the program runs on. For
// Windows with a local folder of C:\Users\a\AppData\Local the result is
// C:\Users\a\AppData\Local\Programs\Morva.
std::string default_install_location(HostPlatform platform) {
  // All three user folders must resolve, as the system's known-folder lookup
  // asks for them together.
  const auto home = platform::home_dir();
  const auto roaming = platform::roaming_app_data_dir();
  const auto local = platform::local_app_data_dir();
  // The roaming folder appears in no result; it matters only here, where its absence alone is
  // enough to select the fallback.
  const bool resolved = home && roaming && local;
  switch (platform) {
    case HostPlatform::Windows:
      return resolved ? path_text(*local / "Programs" / "Morva") : std::string(kWindowsInstallFallback);
    case HostPlatform::Macos:
      return resolved ? path_text(*home / "Applications" / "Morva.app") : std::string(kMacosInstallFallback);
    // Here the folders play no part: the result is a bare relative name whether or not they
    // resolved.
    case HostPlatform::Linux:
    case HostPlatform::Unknown:
      return std::string(kOtherInstallLocation);
  }
  return std::string(kOtherInstallLocation);
}

std::string default_install_root() { return default_install_location(kHostPlatform); }

// The lenient counterpart of read_update_source_exact: " Mirror " is trimmed and lower-cased to
// "mirror" and accepted. On failure the error is the text as it came in, neither trimmed nor
// lower-cased, so a caller can show or keep it exactly.
std::expected<UpdateSource, std::string> parse_update_source(std::string_view text) {
  const std::string folded = text::ascii_lower(text::trim(text));
  if (folded == "auto") return UpdateSource::Auto;
  if (folded == "mirror") return UpdateSource::Mirror;
  if (folded == "official") return UpdateSource::Official;
  if (folded == "custom") return UpdateSource::Custom;
  return std::unexpected(std::string(text));
}

// The comparison is exact, and whatever is not one of the two ARM names, an empty text included,
// counts as X64. HostArch::Unknown therefore never comes from here.
HostArch host_arch_from_machine(std::string_view machine) {
  if (machine == "aarch64" || machine == "arm64") return HostArch::Arm64;
  return HostArch::X64;
}

HostArch detect_host_arch() {
  return host_arch_from_machine(platform::native_machine());
}

// Writes the required keys whatever their values, so app_settings_from_json finds them all again.
// Optionals without a value are written as null rather than left out.
json::Json app_settings_to_json(const AppSettings& s) {
  Json out = Json::object();
  out["schemaVersion"] = s.schema_version;
  out["source"] = std::string(to_string(s.source));
  out["customUrl"] = s.custom_url;
  out["autoCheck"] = s.auto_check;
  out["checkOnStartup"] = s.check_on_startup;
  out["periodicCheck"] = s.periodic_check;
  out["periodicCheckIntervalSeconds"] = s.periodic_check_interval_seconds;
  out["askBefore"] = s.ask_before;
  out["signedOnly"] = s.signed_only;
  out["confirmClose"] = s.confirm_close;
  out["windowsInstallMode"] = s.windows_install_mode;
  out["installRoot"] = s.install_root;
  out["proxyMode"] = std::string(to_string(s.proxy_mode));
  out["customProxyUrl"] = s.custom_proxy_url;
  out["disableMorvaSelfUpdates"] = s.disable_morva_self_updates;
  out["skippedMorvaUpdate"] = optional_to_json(s.skipped_morva_update, skipped_update_to_json);
  out["morvaTheme"] = optional_to_json(s.morva_theme, text_json);
  out["morvaThemeDir"] = optional_to_json(s.morva_theme_dir, text_json);
  out["morvaThemeStoreDir"] = optional_to_json(s.morva_theme_store_dir, text_json);
  out["skinGroups"] = Json::array();
  for (const SkinGroup& group : s.skin_groups) out["skinGroups"].push_back(skin_group_to_json(group));
  return out;
}

// Differs from the interface text only in layout; both carry the same keys and values.
std::string app_settings_file_text(const AppSettings& settings) {
  return json::pretty(app_settings_to_json(settings));
}

std::string app_settings_interface_text(const AppSettings& settings) {
  return json::compact(app_settings_to_json(settings));
}

// A skipped update is all or nothing: with any of the four keys missing the whole record is
// refused. Used as the reader for a nullable key, its error then fails the settings as a whole.
std::expected<SkippedMorvaUpdate, std::string> skipped_morva_update_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct SkippedMorvaUpdate"));
  SkippedMorvaUpdate skipped;
  ObjectReader reader(value);
  reader.required_key("platform", json::read_string, skipped.platform);
  reader.required_key("target", json::read_string, skipped.target);
  reader.required_key("version", json::read_string, skipped.version);
  reader.required_key("skippedAt", json::read_u64, skipped.skipped_at);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return skipped;
}

// One malformed group refuses the entire list, and the groups read before it are discarded.
std::expected<std::vector<SkinGroup>, std::string> skin_groups_from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<SkinGroup> groups;
  groups.reserve(value.size());
  for (const Json& item : value) {
    auto group = skin_group_from_json(item);
    if (!group) return std::unexpected(group.error());
    groups.push_back(std::move(*group));
  }
  return groups;
}

// Four keys must be present: customUrl, autoCheck, askBefore and signedOnly. Other absent keys
// keep their defaults, while a present but malformed value refuses the whole object. The calls
// below also set which error is reported: the first malformed value in this order, or else the
// first missing required key.
std::expected<AppSettings, std::string> app_settings_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct AppSettings"));
  AppSettings s;  // install_root is filled below only when the key is missing
  bool has_install_root = false;
  ObjectReader reader(value);
  reader.optional_key("schemaVersion", json::read_u32, s.schema_version);
  reader.optional_key("source", read_update_source_exact, s.source);
  reader.required_key("customUrl", json::read_string, s.custom_url);
  reader.required_key("autoCheck", json::read_bool, s.auto_check);
  reader.optional_key("checkOnStartup", json::read_bool, s.check_on_startup);
  reader.optional_key("periodicCheck", json::read_bool, s.periodic_check);
  reader.optional_key("periodicCheckIntervalSeconds", json::read_u64, s.periodic_check_interval_seconds);
  reader.required_key("askBefore", json::read_bool, s.ask_before);
  reader.required_key("signedOnly", json::read_bool, s.signed_only);
  reader.optional_key("confirmClose", json::read_bool, s.confirm_close);
  reader.optional_key("windowsInstallMode", json::read_string, s.windows_install_mode);
  // Looked up separately because optional_key does not tell whether it found the key. An
  // installRoot present as an empty text is thus kept and not replaced by the default.
  if (json::find(value, "installRoot")) has_install_root = true;
  reader.optional_key("installRoot", json::read_string, s.install_root);
  reader.optional_key("proxyMode", read_proxy_mode_exact, s.proxy_mode);
  reader.optional_key("customProxyUrl", json::read_string, s.custom_proxy_url);
  reader.optional_key("disableMorvaSelfUpdates", json::read_bool, s.disable_morva_self_updates);
  // For the nullable keys, null and absence mean the same, unlike for the optional keys above.
  reader.nullable_key("skippedMorvaUpdate", skipped_morva_update_from_json, s.skipped_morva_update);
  reader.nullable_key("morvaTheme", json::read_string, s.morva_theme);
  reader.nullable_key("morvaThemeDir", json::read_string, s.morva_theme_dir);
  reader.nullable_key("morvaThemeStoreDir", json::read_string, s.morva_theme_store_dir);
  reader.optional_key("skinGroups", skin_groups_from_json, s.skin_groups);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  // Done after finish() so that the system's folders are looked up only for settings that were
  // read successfully.
  if (!has_install_root) s.install_root = default_install_root();
  return s;
}

}  // namespace morva
