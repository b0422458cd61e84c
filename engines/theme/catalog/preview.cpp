/*
 * Derives cache names for previews and recognises WebP data from its header, using nothing but the
 * arguments.
 */
#include "engines/theme/catalog/preview.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva_theme_engine {

uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast, a byte above 0x7f could sign-extend and flip the hash's upper 56 bits as
    // well.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string catalog_preview_file_name(std::string_view preview, std::string_view version) {
  std::string name = fmt::format("{:016x}-", fnv1a_64(preview));
  if (version.empty())
    name += 'v';
  else
    morva::text::sanitize_file_component(version, name);
  name += ".webp";
  return name;
}

bool is_webp(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

}  // namespace morva_theme_engine
