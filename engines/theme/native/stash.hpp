#pragma once
// The try-on stash: the managed app's five appearance settings from before
// the first try-on of a series, kept so that cancelling it (or the next
// start) can put them back. Written as two-space pretty JSON with every key
// (an absent setting as null) and no line feed at the end; read strictly,
// and anything that is not a whole, valid stash reads as no stash at all.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.hpp"
#include "engines/theme/native/snapshot.hpp"

namespace morva_theme_engine {

// The settings as an object of the five keys, or an array of five values
// in that order.
morva::Expected<NativeSettingsSnapshot, std::string> read_settings_snapshot(const morva::json::Json& value);

struct TryOnStash {
  std::string saved_at;  // "unix:<seconds>"; nothing reads it back
  std::string theme_id;  // the theme whose try-on wrote it; nothing reads it back
  NativeSettingsSnapshot settings;

  bool operator==(const TryOnStash&) const = default;

  static constexpr std::string_view record_name = "TryOnStash";
  static constexpr auto fields = std::tuple{
      morva::json::field("savedAt", &TryOnStash::saved_at), morva::json::field("themeId", &TryOnStash::theme_id),
      morva::json::field("settings", &TryOnStash::settings, read_settings_snapshot)};
};

// The stash in a file's bytes: valid UTF-8 holding one JSON value and
// nothing after it but white space, no byte-order mark, no repeated key; an
// object with the three keys (others ignored) or an array of three values.
// Anything else is none.
std::optional<TryOnStash> tryon_stash_from_slice(std::string_view bytes);
// The file's bytes: two-space pretty JSON, keys in field order, absent
// settings as null, text outside ASCII as it is, no final line feed. A
// text that is not UTF-8 cannot be written: the serialiser's error.
morva::Expected<std::string, std::string> tryon_stash_text(const TryOnStash& stash);

}  // namespace morva_theme_engine
