/*
 * Converts, checks, trims, escapes and encodes text held as bytes, without consulting the locale.
 * Most of the Unicode-aware functions loop over decode_utf8(), which moves a shared position
 * forward by at least one byte per call, so those loops end even on broken input. Some then
 * re-encode the scalar with append_utf8(), while others copy the source bytes it came from, which
 * decides whether invalid bytes are replaced or survive. The base64 part stands apart and works on
 * raw bytes through a table built at compile time. Nothing here keeps mutable state between calls.
 */
#include "base/text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace morva::text {

// Needs pos < s.size(), as the first byte is read unchecked. The lead byte gives the length and
// the top bits, and each continuation byte adds six more: E2 82 AC starts with 0x2, becomes 0x82,
// then 0x20AC. A failure steps over one byte only, so a cut-off E2 82 yields two U+FFFD.
char32_t decode_utf8(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must reach.
  // Surrogates and values past 0x10FFFF are not scalars either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Does not check cp: the caller must pass a Unicode scalar, since a surrogate would be written as
// three bytes that decode_utf8() rejects.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    // A run of ASCII, eight bytes at a time: each byte is a scalar of its own.
    while (pos + 8 <= s.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + pos, 8);
      // A set top bit in one of the eight bytes means non-ASCII; the outer loop then decodes one
      // scalar and tries whole words again.
      if ((word & 0x8080808080808080u) != 0) break;
      pos += 8;
    }
    // The word loop may have used up the input, and decode_utf8() needs a byte to read.
    if (pos == s.size()) break;
    const size_t before = pos;
    const char32_t cp = decode_utf8(s, pos);
    if (cp == 0xFFFD) {
      // A literal U+FFFD is three bytes; a decoding failure advances by one.
      if (pos - before != 3) return false;
    }
  }
  return true;
}

bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Returns a view into s. UTF-8 is decoded forwards only, so the end is found by scanning
// everything and remembering where the last non-space scalar stopped; inner spaces therefore stay.
// Invalid bytes decode as U+FFFD and count as text. For all-space input both ends meet at s.size()
// and the view is empty.
std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!is_unicode_whitespace(decode_utf8(s, next))) break;
    start = next;
  }
  size_t end = start;  // end of the last non-space scalar
  size_t pos = start;
  while (pos < s.size()) {
    const char32_t cp = decode_utf8(s, pos);
    if (!is_unicode_whitespace(cp)) end = pos;
  }
  return s.substr(start, end - start);
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const size_t start = s.find_first_not_of(ws);
  if (start == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(ws);
  return s.substr(start, end - start + 1);
}

// Taking an int, these tests accept a negative char value and simply answer false.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

std::optional<uint64_t> parse_decimal_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Catches a lone "+" (empty by now), a second sign and inner spaces before any conversion.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(c); })) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the largest value and gives
  // none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  // UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
  const std::wstring& wide = path.native();
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = static_cast<char16_t>(wide[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and consumes its second unit: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
#else
  return lossy_utf8(path.native());
#endif
}

// Gives none where path_text() would substitute U+FFFD, so a returned text stands for the path
// without loss. The Windows surrogate test must stay in step with the one in path_text().
std::optional<std::string> exact_path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = static_cast<char16_t>(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
      ++i;
    else if (unit >= 0xD800 && unit <= 0xDFFF)
      return std::nullopt;
  }
  return path_text(path);
#else
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
#endif
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// The result can differ in length from the input: the Kelvin sign shrinks from three bytes to one,
// and U+0130 grows from two to three. Offsets found in the result therefore do not apply to s.
// Invalid bytes are copied unchanged.
std::string lower_for_matching(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t cp = decode_utf8(s, pos);
    if (cp >= 'A' && cp <= 'Z') {
      out += to_ascii_lower(static_cast<char>(cp));
    } else if (cp == 0x212A) {  // KELVIN SIGN
      out += 'k';
    } else if (cp == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      out += 'i';
      append_utf8(out, 0x0307);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t cp = decode_utf8(s, pos);
    // Each continue goes on with the while loop, skipping the generic escape below.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool invisible = cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
    if (control || invisible) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      // Copies the source bytes, not the decoded scalar, so an invalid byte stays in the output as
      // it was.
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Just a starting size: each invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, decode_utf8(bytes, pos));
  return out;
}

std::string debug_optional(const std::optional<std::string_view>& s) {
  return s ? "Some(" + debug_quoted(*s) + ")" : std::string("None");
}

// The parts are views into s and there is always at least one: "a,,b" gives "a", "" and "b", a
// trailing separator adds an empty last part, and empty input gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Replacement goes by scalar, not byte: a two-byte letter becomes a single '_', while each invalid
// byte gets its own. Different inputs can thus end up as the same text.
void sanitize_file_component(std::string_view input, std::string& out) {
  size_t pos = 0;
  while (pos < input.size()) {
    const char32_t c = decode_utf8(input, pos);
    const bool safe = (c < 0x80 && is_ascii_alnum(static_cast<int>(c))) || c == U'-' || c == U'.' || c == U'_';
    out.push_back(safe ? static_cast<char>(c) : '_');
  }
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit half of a 3-byte group, as they lie in
// memory: the first character in the low byte.
struct Base64Pairs {
  uint16_t pair[4096];
  constexpr Base64Pairs() : pair{} {
    // The index is the 12-bit value itself: entry 1 holds 'A' (0x41) low and 'B' (0x42) high,
    // 0x4241.
    for (int i = 0; i < 4096; ++i)
      pair[i] = static_cast<uint16_t>(static_cast<unsigned char>(kBase64Alphabet[i >> 6]) |
                                      static_cast<unsigned char>(kBase64Alphabet[i & 63]) << 8);
  }
};
constexpr Base64Pairs kBase64Pairs;

uint64_t load_big_endian64(const unsigned char* in) {
  uint64_t word = 0;
  for (int k = 0; k < 8; ++k) word = word << 8 | in[k];
  return word;
}

// The caller must provide (size + 2) / 3 * 4 bytes at out; no terminator is written.
void base64_write(const unsigned char* in, size_t size, char* out) {
  const auto& pairs = kBase64Pairs.pair;
  // Two groups (6 bytes) a step, read as one 8-byte word and written as one.
  while (size >= 8) {
    const uint64_t word = load_big_endian64(in);
    const uint64_t first = word >> 40, second = (word >> 16) & 0xFFFFFF;
    // For "Man" the group is 0x4D616E; its halves 0x4D6 and 0x16E look up "TW" and "Fu".
    uint64_t chars = uint64_t{pairs[first >> 12]} | uint64_t{pairs[first & 0xFFF]} << 16 |
                     uint64_t{pairs[second >> 12]} << 32 | uint64_t{pairs[second & 0xFFF]} << 48;
    // The first character sits in the lowest byte, which is the first in memory on little-endian
    // machines only.
    if constexpr (std::endian::native == std::endian::big) chars = std::byteswap(chars);
    std::memcpy(out, &chars, 8);
    in += 6, out += 8, size -= 6;
  }
  for (; size >= 3; in += 3, out += 4, size -= 3) {
    const uint32_t group = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    out[0] = kBase64Alphabet[group >> 18];
    out[1] = kBase64Alphabet[(group >> 12) & 63];
    out[2] = kBase64Alphabet[(group >> 6) & 63];
    out[3] = kBase64Alphabet[group & 63];
  }
  if (size == 0) return;
  // One or two bytes remain, with the absent ones taken as zero: "M" gives 0x4D0000 and so "TQ==".
  const uint32_t group = uint32_t{in[0]} << 16 | (size == 2 ? uint32_t{in[1]} << 8 : 0u);
  out[0] = kBase64Alphabet[group >> 18];
  out[1] = kBase64Alphabet[(group >> 12) & 63];
  out[2] = size == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
  out[3] = '=';
}

}  // namespace

// bytes must not view into out, because growing the string may move its storage before the input
// is read.
void base64_append(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  // Rounds up to whole groups: 3 bytes need 4 characters, 4 bytes need 8, none need 0.
  const size_t length = (bytes.size() + 2) / 3 * 4;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  // Written in place, without first filling the new room.
  // The size handed to the callback is not relied on: libstdc++ 12 gives the
  // new capacity there.
  out.resize_and_overwrite(start + length, [&](char* data, size_t) {
    base64_write(in, bytes.size(), data + start);
    return start + length;
  });
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

}  // namespace morva::text
