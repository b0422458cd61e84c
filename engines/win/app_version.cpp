/*
 * Reads dotted version texts of one to four numbers and packs them so that comparing two integers
 * compares the versions part by part.
 */
#include "engines/win/app_version.hpp"

#include <algorithm>
#include <charconv>

#include "base/text.hpp"

namespace morva_win_engine {

std::optional<VersionParts> parse_version_parts(std::string_view text) {
  const auto parts = morva::text::split(morva::text::trim(text), '.');
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  // Parts the text leaves out stay 0, so "1.2" reads as 1.2.0.0.
  VersionParts out{0, 0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  return out;
}

uint64_t pack_version(std::string_view text) {
  const auto parts = parse_version_parts(text);
  if (!parts) return 0;
  uint64_t packed = 0;
  // Without the limit, a part of 65536 would spill into the part above it. "1.2" packs to
  // 0x0001000200000000.
  for (uint64_t part : *parts) packed = (packed << 16) | std::min<uint64_t>(part, 65535);
  return packed;
}

}  // namespace morva_win_engine
