/*
 * Reads and writes the try-on stash as JSON; reading folds every failure into none, while writing
 * hands back the serialiser's error.
 */
#include "engines/theme/native/stash.hpp"

#include "base/text.hpp"

namespace morva_theme_engine {

using morva::json::Json;

morva::Expected<NativeSettingsSnapshot, std::string> read_settings_snapshot(const Json& value) {
  return morva::json::from_json_or_array<NativeSettingsSnapshot>(value);
}

std::optional<TryOnStash> tryon_stash_from_slice(std::string_view bytes) {
  if (!morva::text::is_valid_utf8(bytes)) return std::nullopt;
  const auto value = morva::json::parse(bytes);
  if (!value) return std::nullopt;
  auto stash = morva::json::from_json_or_array<TryOnStash>(*value);
  if (!stash) return std::nullopt;
  return std::move(*stash);
}

morva::Expected<std::string, std::string> tryon_stash_text(const TryOnStash& stash) {
  // Strict: a text is written as it is or not at all.
  try {
    // The strict handler makes dump throw on bytes that are not UTF-8 instead of replacing or
    // dropping them; the catch below turns that into the error result.
    return morva::json::to_json(stash).dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace morva_theme_engine
