#pragma once
// The managed app's five appearance settings as its renderer reports them:
// every member is any JSON value, kept exactly as reported, or absent when
// the renderer has none. Written with every key, an absent member as null;
// a null and a missing key both read back as absent.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.hpp"

namespace morva_theme_engine {

// Any JSON value, as it is.
inline morva::Expected<morva::json::Json, std::string> read_any_json(const morva::json::Json& value) { return value; }

struct NativeSettingsSnapshot {
  std::optional<morva::json::Json> appearance_theme;
  std::optional<morva::json::Json> dark_chrome;
  std::optional<morva::json::Json> light_chrome;
  std::optional<morva::json::Json> dark_code_id;
  std::optional<morva::json::Json> light_code_id;

  bool operator==(const NativeSettingsSnapshot&) const = default;

  static constexpr std::string_view record_name = "NativeSettingsSnapshot";
  static constexpr auto fields = std::tuple{
      morva::json::nullable_field("appearanceTheme", &NativeSettingsSnapshot::appearance_theme, read_any_json),
      morva::json::nullable_field("darkChrome", &NativeSettingsSnapshot::dark_chrome, read_any_json),
      morva::json::nullable_field("lightChrome", &NativeSettingsSnapshot::light_chrome, read_any_json),
      morva::json::nullable_field("darkCodeId", &NativeSettingsSnapshot::dark_code_id, read_any_json),
      morva::json::nullable_field("lightCodeId", &NativeSettingsSnapshot::light_code_id, read_any_json)};
};

}  // namespace morva_theme_engine
