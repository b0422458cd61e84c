/*
 * Reads a checksums list and picks the digest of one MSIX package. parse_checksums walks the text
 * line by line, takes two fields from each through next_field and stops at the first bad line;
 * select_msix_checksum parses the whole list before it compares names, so a bad line fails the
 * selection even when the wanted entry stands above it. The selection accepts exactly one match.
 */
#include "engines/win/fetch/checksums.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace morva_win_engine {

namespace text = morva::text;

namespace {

constexpr std::string_view kLog = "morva_win_engine::checksums";

// The next white-space-separated field at or after `pos` (Unicode
// White_Space separates); empty when the line has no more.
std::string_view next_field(std::string_view line, size_t& pos) {
  // Tells whether the character at `at` is white space and leaves `after` just past it. Both loops
  // below step by `after`, so a multi-byte character is passed whole and never split.
  const auto space_at = [&](size_t at, size_t& after) {
    const unsigned char c = static_cast<unsigned char>(line[at]);
    if (c < 0x80) {
      after = at + 1;
      return c == ' ' || (c >= '\t' && c <= '\r');
    }
    after = at;
    return text::is_unicode_whitespace(text::decode_utf8(line, after));
  };
  size_t after = 0;
  while (pos < line.size() && space_at(pos, after)) pos = after;
  // `pos` ends on the separator after the field, or at the line's end, ready for the next call.
  const size_t start = pos;
  while (pos < line.size() && !space_at(pos, after)) pos = after;
  return line.substr(start, pos - start);
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!morva::text::is_ascii_hex(c)) return false;
  return true;
}

std::string_view last_component(std::string_view name) {
  const size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

bool names_package(std::string_view file_name, std::string_view moniker) {
  // For "x64/App.MSIX" the base is "App.MSIX"; without its five-character ending, "App" is
  // compared with the moniker.
  const std::string_view base = last_component(file_name);
  constexpr std::string_view ext = ".msix";
  if (base.size() < ext.size() || !text::iequals_ascii(base.substr(base.size() - ext.size()), ext)) return false;
  return text::iequals_ascii(base.substr(0, base.size() - ext.size()), moniker);
}

}  // namespace

Expected<std::vector<ChecksumEntry>, EngineError> parse_checksums(std::string_view list) {
  std::vector<ChecksumEntry> entries;
  size_t line_start = 0;
  size_t number = 0;
  while (line_start < list.size()) {
    size_t line_end = list.find('\n', line_start);
    const size_t next = line_end == std::string_view::npos ? list.size() : line_end + 1;
    if (line_end == std::string_view::npos) line_end = list.size();
    std::string_view line = list.substr(line_start, line_end - line_start);
    // Only the '\r' of a "\r\n" ending goes here; one at the very end of the list is white space
    // to next_field.
    if (line.ends_with('\r') && line_end < list.size()) line.remove_suffix(1);
    line_start = next;
    ++number;

    // Blank lines and comments (first non-blank character '#') are skipped.
    size_t pos = 0;
    const std::string_view digest = next_field(line, pos);
    if (digest.empty() || digest.front() == '#') continue;
    // The name is a single field: it ends at the first white space, and the rest of the line is
    // ignored.
    std::string_view name = next_field(line, pos);
    // Checked before the digest, so a line holding just "abc" is reported as missing its file
    // name, not as a bad sha256.
    if (name.empty()) return std::unexpected(EngineError::checksums(fmt::format("line {} missing file name", number)));
    if (!is_hex_digest(digest))
      return std::unexpected(EngineError::checksums(fmt::format("line {} has invalid sha256", number)));
    while (name.starts_with('*')) name.remove_prefix(1);
    entries.push_back({text::ascii_lower(digest), std::string(name)});
  }
  return entries;
}

Expected<std::string, EngineError> select_msix_checksum(std::string_view list, std::string_view moniker) {
  const auto entries = TRY(parse_checksums(list));
  // Points into `entries`, which lives until the digest is copied out at the return.
  const ChecksumEntry* match = nullptr;
  size_t matches = 0;
  for (const auto& entry : entries) {
    if (!names_package(entry.file_name, moniker)) continue;
    if (!match) match = &entry;
    ++matches;
  }
  if (matches == 0) {
    LOG_ERROR(kLog, "checksums has no matching MSIX moniker={}", moniker);
    return std::unexpected(
        EngineError::checksums(fmt::format("checksums has no .msix entry matching moniker {}", moniker)));
  }
  // Two matching entries are refused even when their digests are equal.
  if (matches > 1) {
    LOG_ERROR(kLog, "checksums has multiple matching MSIX entries moniker={}", moniker);
    return std::unexpected(
        EngineError::checksums(fmt::format("checksums has multiple .msix entries matching moniker {}", moniker)));
  }
  return match->sha256;
}

}  // namespace morva_win_engine
