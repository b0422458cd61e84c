/*
 * Converts the record of an installed copy to a JSON object and back. Writing produces all six
 * keys, with null for an empty optional. Reading walks the members once, stops at the first value
 * of the wrong type, and checks for the required keys only after the walk. Keys it does not know
 * are skipped.
 */
#include "engines/win/installed.hpp"


namespace morva_win_engine {

namespace json = morva::json;

json::Json InstalledWindowsMorva::to_json() const {
  json::Json out = json::Json::object();
  out["path"] = path;
  out["version"] = version;
  // Null is written where the key could have been left out, so the object has the same keys for
  // every record; from_json reads null back as empty.
  out["arch"] = arch ? json::Json(*arch) : json::Json(nullptr);
  out["source"] = source;
  out["packageFamilyName"] = package_family_name ? json::Json(*package_family_name) : json::Json(nullptr);
  out["installedAt"] = installed_at ? json::Json(*installed_at) : json::Json(nullptr);
  return out;
}

namespace {

// Reads a value that may be null into an optional.
template <class Reader>
auto read_optional(const json::Json& value, Reader&& reader)
    -> std::expected<std::optional<typename decltype(reader(value))::value_type>, std::string> {
  using T = typename decltype(reader(value))::value_type;
  // Null is handled before the reader is called, because the reader accepts only its own type. The
  // optional's type is taken from the reader's result, so the same helper serves strings and
  // numbers.
  if (value.is_null()) return std::optional<T>{};
  auto read = reader(value);
  if (!read) return std::unexpected(read.error());
  return std::optional<T>{std::move(*read)};
}

}  // namespace

std::expected<InstalledWindowsMorva, std::string> InstalledWindowsMorva::from_json(const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct InstalledWindowsMorva"));

  // Members are read in the order they appear, so a value of the wrong type
  // is reported before a key that is missing further on.
  InstalledWindowsMorva out;
  // Presence is tracked apart from the values, because an empty string is a value that was given
  // and must not be reported as a missing field.
  bool has_path = false, has_version = false, has_source = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "path") {
      auto read = json::read_string(member);
      if (!read) return std::unexpected(read.error());
      out.path = std::move(*read);
      has_path = true;
    } else if (key == "version") {
      auto read = json::read_string(member);
      if (!read) return std::unexpected(read.error());
      out.version = std::move(*read);
      has_version = true;
    } else if (key == "arch") {
      // The optional members have no presence flag: a key that is absent leaves the same empty
      // value as one that is null.
      auto read = read_optional(member, json::read_string);
      if (!read) return std::unexpected(read.error());
      out.arch = std::move(*read);
    } else if (key == "source") {
      auto read = json::read_string(member);
      if (!read) return std::unexpected(read.error());
      out.source = std::move(*read);
      has_source = true;
    } else if (key == "packageFamilyName") {
      auto read = read_optional(member, json::read_string);
      if (!read) return std::unexpected(read.error());
      out.package_family_name = std::move(*read);
    } else if (key == "installedAt") {
      auto read = read_optional(member, json::read_u64);
      if (!read) return std::unexpected(read.error());
      out.installed_at = *read;
    }
  }
  // Reported in this fixed order: an object with none of the three keys names path, and one with
  // only a path names version.
  if (!has_path) return std::unexpected(json::missing_field("path"));
  if (!has_version) return std::unexpected(json::missing_field("version"));
  if (!has_source) return std::unexpected(json::missing_field("source"));
  return out;
}

}  // namespace morva_win_engine
