/*
 * Turns version texts into comparable pairs and weighs a bundle's minimum against the running
 * system. A text that can't be read becomes an absent value, and the final check lets absent
 * values pass, so only two known versions can lead to a refusal.
 */
#include "engines/mac/package/macos_version.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva_mac_engine {

namespace {

// Accepts digits only, so inner spaces or a minus sign make the part absent, as does a lone "+".
std::optional<uint32_t> parse_part(std::string_view part, bool allow_plus) {
  if (allow_plus && part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint32_t digit = static_cast<uint32_t>(c - '0');
    // Tests before multiplying, so the value can't wrap. With 429496729 so far, a next digit 5
    // gives exactly UINT32_MAX and passes, while 6 lowers the limit to 429496728 and is refused.
    if (value > (UINT32_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<MacosVersion> parse_macos_version(std::string_view raw) {
  const auto parts = morva::text::split(morva::text::trim(raw), '.');
  const auto major = parse_part(parts.front(), true);
  if (!major) return std::nullopt;
  const auto minor = parts.size() > 1 ? parse_part(parts[1], true) : std::nullopt;
  return MacosVersion{*major, minor.value_or(0)};
}

std::optional<MacosVersion> macos_version_from(const ProgramRun& run) {
  if (!run || run->status != 0) return std::nullopt;
  return parse_macos_version(morva::text::lossy_utf8(run->std_out));
}

Expected<void, PackageError> check_min_system_version(const std::optional<std::string>& minimum,
                                                      const std::optional<MacosVersion>& running) {
  if (!minimum) return {};
  const auto required = parse_macos_version(*minimum);
  // Compares major first, then minor as numbers: 14.6 is below 14.10. Third parts are gone by now,
  // so a minimum of 14.6.1 accepts 14.6. Past this line both versions are present.
  if (!required || !running || *running >= *required) return {};
  return std::unexpected(
      PackageError::refused(fmt::format("this macOS ({}.{}) is older than the latest Morva requires ({}.{}+)",
                                        running->major, running->minor, required->major, required->minor)));
}

}  // namespace morva_mac_engine
