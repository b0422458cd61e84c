#pragma once
// Text helpers with the system's own rules: Unicode white space, ASCII case
// folding, UTF-8 decoding and the debug rendering used in user notes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morva::text {

// Decodes one UTF-8 scalar at `pos`, advancing it. Invalid bytes decode as
// U+FFFD and advance by one byte.
char32_t decode_utf8(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view s);
// The bytes as UTF-8 text, every invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
// Trims only ASCII white space (space, tab, CR, LF, FF, VT).
std::string_view trim_ascii(std::string_view s);

// ASCII letters and digits: a-z, A-Z and 0-9 only, whatever the locale.
bool is_ascii_alpha(int c);
bool is_ascii_digit(int c);
bool is_ascii_alnum(int c);

// The character with A-Z folded to a-z; every other character as it is.
char to_ascii_lower(char c);
std::string ascii_lower(std::string_view s);
// ASCII case-insensitive equality: only A-Z and a-z fold.
bool iequals_ascii(std::string_view a, std::string_view b);

// A whole number in decimal digits, one leading "+" allowed (leading zeros
// too); none for any other text or a value beyond 64 bits.
std::optional<uint64_t> parse_decimal_u64(std::string_view s);

// Hexadecimal digits: 0-9, a-f and A-F.
bool is_ascii_hex(int c);
// The digit's value (0-15); -1 for a character that is no hex digit.
int hex_value(int c);
// The bytes as lower-case hex, two digits a byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// A path as text for records, messages and logs: the path's bytes as UTF-8,
// anything that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

// Lower-cases for substring comparison against ASCII and CJK needles: ASCII
// letters, plus the few non-ASCII letters whose lower case is ASCII.
std::string lower_for_matching(std::string_view s);

// The text in double quotes, escaped as a debug rendering: \" \\ \t \r \n \0
// and \u{hex} for other non-printable characters.
std::string debug_quoted(std::string_view s);

// An optional text in the same debug rendering: None, or Some("...").
std::string debug_optional(const std::optional<std::string_view>& s);

std::vector<std::string_view> split(std::string_view s, char sep);

// Appends `input` to `out` with every character other than ASCII letters,
// digits, '-', '.' and '_' replaced by one '_'.
void sanitize_file_component(std::string_view input, std::string& out);

// Standard base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/") with "=" padding and
// no line breaks.
std::string base64_encode(std::string_view bytes);
// The same encoding appended to `out` (a data URL after its head, say).
void base64_append(std::string& out, std::string_view bytes);

}  // namespace morva::text
