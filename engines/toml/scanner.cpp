/*
 * Reads TOML text one statement at a time by recursive descent and turns the bodies of basic
 * strings into the text they stand for. A single cursor runs forward through the whole text. The
 * helpers return false as soon as something does not fit and leave the cursor there, and that
 * absolute offset is the error handed back. Offsets are recorded against the whole text and
 * shifted to the statement's start in one pass at the end. The grammar is looser than TOML's,
 * since toml++ judges the text, so success here does not prove a text valid.
 */
#include "engines/toml/scanner.hpp"

#include <cstdint>
#include <utility>

#include "base/text.hpp"

namespace morva_toml::detail {
namespace {

using morva::Expected;

constexpr bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// What toml++ skips after a line-ending backslash besides spaces and tabs.
bool is_other_horizontal_space(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
         (c >= 0x205F && c <= 0x2060) || c == 0x3000 || c == 0xFEFF;
}

// Reads one statement. Positions are offsets into the whole text; the
// statement's own offsets are made relative to its start at the end.
class Reader {
 public:
  Reader(std::string_view text, size_t pos) : s_(text), p_(pos) {}

  // For "a = 1 # x" and a line feed, eq is 2, the value spans 4 to 5, content_end is 9 and text
  // holds 10 bytes, so the next statement begins at the start plus text.size(). At the end of the
  // text it succeeds with an empty Trivia statement, so a loop over statements must stop there by
  // itself.
  Expected<Statement, size_t> statement() {
    const size_t start = p_;
    Statement out;
    skip_blanks();
    if (at_line_end() || peek() == '#') {
      out.kind = StatementKind::Trivia;
    } else if (peek() == '[') {
      if (!header(out)) return std::unexpected(p_);
    } else {
      out.kind = StatementKind::KeyValue;
      if (!key(out.key)) return std::unexpected(p_);
      skip_blanks();
      if (peek() != '=') return std::unexpected(p_);
      out.eq = static_cast<uint32_t>(p_);
      ++p_;
      skip_blanks();
      if (!value(out.value)) return std::unexpected(p_);
    }
    skip_blanks();
    if (peek() == '#') {
      while (p_ < s_.size() && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
    }
    // Taken after the comment, so that content_end covers it and excludes only the line break.
    out.content_end = static_cast<uint32_t>(p_);
    // Anything left on the line is an error: "a = 1 b" fails at offset 6, on the b. A carriage
    // return without a line feed also ends up here.
    if (!line_end()) return std::unexpected(p_);
    // A view into the scanned text, which must outlive the statement; key names and string values
    // are copies.
    out.text = s_.substr(start, p_ - start);
    relocate(out, start);
    return out;
  }

 private:
  // The unsigned char cast keeps bytes from 0x80 up positive, so that none can be mistaken for the
  // -1 that marks the end.
  int peek(size_t ahead = 0) const { return p_ + ahead < s_.size() ? static_cast<unsigned char>(s_[p_ + ahead]) : -1; }
  bool at_line_end() const {
    return p_ >= s_.size() || s_[p_] == '\n' || (s_[p_] == '\r' && p_ + 1 < s_.size() && s_[p_ + 1] == '\n');
  }
  void skip_blanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  // The line ending at p_, or the end of the text.
  bool line_end() {
    if (p_ >= s_.size()) return true;
    if (s_[p_] == '\n') {
      ++p_;
      return true;
    }
    if (s_[p_] == '\r' && p_ + 1 < s_.size() && s_[p_ + 1] == '\n') {
      p_ += 2;
      return true;
    }
    return false;
  }
  // Blanks, line breaks and comments between the elements of an array.
  bool skip_array_space() {
    // True leaves the cursor on a byte inside the text, which lets value() index s_[p_] without a
    // check. The end of the text gives false, because an array must still be closed.
    for (;;) {
      skip_blanks();
      if (peek() == '#') {
        while (p_ < s_.size() && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
      }
      if (p_ >= s_.size()) return false;
      if (s_[p_] == '\n' || s_[p_] == '\r') {
        if (!line_end()) return false;
        continue;
      }
      return true;
    }
  }

  bool header(Statement& out) {
    ++p_;
    out.kind = StatementKind::Table;
    // The two brackets must touch: in "[ [a]]" the second one is met as a key and refused.
    if (peek() == '[') {
      out.kind = StatementKind::ArrayTable;
      ++p_;
    }
    skip_blanks();
    if (!key(out.key)) return false;
    skip_blanks();
    if (peek() != ']') return false;
    ++p_;
    if (out.kind == StatementKind::ArrayTable) {
      if (peek() != ']') return false;
      ++p_;
    }
    return true;
  }

  // Spans include the quotes and names do not: a."b.c" gives a at 0 to 1 and b.c at 2 to 7, two
  // parts, since a dot inside quotes does not split. An empty bare part fails, an empty quoted one
  // passes. Blanks after the last part are consumed but lie outside its span.
  bool key(std::vector<KeyPart>& parts) {
    for (;;) {
      KeyPart part;
      part.begin = static_cast<uint32_t>(p_);
      const int c = peek();
      if (c == '"' || c == '\'') {
        std::string_view body;
        bool multi = false;
        if (!string_body(body, multi) || multi) return false;
        part.name = c == '"' ? decode_basic(body, false) : std::string(body);
      } else {
        while (p_ < s_.size() && is_bare_key_char(s_[p_])) ++p_;
        if (p_ == part.begin) return false;
        part.name = std::string(s_.substr(part.begin, p_ - part.begin));
      }
      part.end = static_cast<uint32_t>(p_);
      parts.push_back(std::move(part));
      skip_blanks();
      if (peek() != '.') return true;
      ++p_;
      skip_blanks();
    }
  }

  // A string at p_ (its first quote); `body` is what lies between its
  // delimiters, after the line break a multi-line string ignores.
  bool string_body(std::string_view& body, bool& multi) {
    const char quote = s_[p_];
    // Two quotes without a third are an empty single-line string.
    multi = peek(1) == quote && peek(2) == quote;
    if (!multi) {
      const size_t begin = ++p_;
      while (p_ < s_.size()) {
        const char c = s_[p_];
        if (c == quote) {
          body = s_.substr(begin, p_ - begin);
          ++p_;
          return true;
        }
        if (c == '\n' || c == '\r') return false;
        // A backslash takes the next byte with it, so that an escaped quote does not close the
        // string. In a literal string it is an ordinary character.
        p_ += (c == '\\' && quote == '"') ? 2 : 1;
      }
      return false;
    }
    p_ += 3;
    if (peek() == '\n') {
      ++p_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      p_ += 2;
    }
    const size_t begin = p_;
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '\\' && quote == '"') {
        p_ += 2;
        continue;
      }
      if (c == quote && peek(1) == quote && peek(2) == quote) {
        // Up to two quotes may stand right before the closing three and belong to the text: after
        // a, a run of five quotes closes the string and leaves a"" as the body.
        size_t run = 3;
        while (run < 5 && peek(run) == quote) ++run;
        body = s_.substr(begin, p_ + run - 3 - begin);
        p_ += run;
        return true;
      }
      ++p_;
    }
    return false;
  }

  // The span runs from the first byte to the one after the last, quotes and brackets included.
  // Nested arrays and inline tables recurse, each level taking up where the cursor was left.
  bool value(Value& out) {
    out.begin = static_cast<uint32_t>(p_);
    const int c = peek();
    if (c == '"' || c == '\'') {
      std::string_view body;
      bool multi = false;
      if (!string_body(body, multi)) return false;
      out.kind = ValueKind::String;
      if (c == '"')
        out.string = decode_basic(body, multi);
      else if (multi)
        out.string = normalize_breaks(body);
      else
        out.string = std::string(body);
    } else if (c == '[') {
      out.kind = ValueKind::Array;
      ++p_;
      for (;;) {
        if (!skip_array_space()) return false;
        if (s_[p_] == ']') {
          ++p_;
          break;
        }
        // Commas are merely stepped over, so [1, 2,] yields two elements and the trailing comma
        // adds none.
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        Value element;
        if (!value(element)) return false;
        out.elements.push_back(std::move(element));
      }
    } else if (c == '{') {
      out.kind = ValueKind::InlineTable;
      ++p_;
      for (;;) {
        // Only blanks are skipped here, unlike in arrays: a line break or comment between entries
        // makes key() fail.
        skip_blanks();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == '}') {
          ++p_;
          break;
        }
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        InlineEntry entry;
        if (!key(entry.key)) return false;
        skip_blanks();
        if (peek() != '=') return false;
        entry.eq = static_cast<uint32_t>(p_);
        ++p_;
        skip_blanks();
        if (!value(entry.value)) return false;
        out.entries.push_back(std::move(entry));
      }
    } else {
      if (!scalar(out)) return false;
    }
    out.end = static_cast<uint32_t>(p_);
    return true;
  }

  static bool ends_scalar(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' || c == '#';
  }

  // Checks the shape only, four, two and two digits with dashes; month and day ranges are not
  // looked at.
  static bool is_date(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
      if (!morva::text::is_ascii_digit(t[i])) return false;
    return true;
  }

  // The order of the tests matters. Times go before floats because 07:32:00.5 holds a dot, and
  // prefixed integers go before floats because 0xE1 holds an E.
  bool scalar(Value& out) {
    const size_t begin = p_;
    while (p_ < s_.size() && !ends_scalar(s_[p_])) ++p_;
    if (p_ == begin) return false;
    // A date and a time may stand apart by one space.
    if (is_date(s_.substr(begin, p_ - begin)) && peek() == ' ' && morva::text::is_ascii_digit(peek(1))) {
      ++p_;
      while (p_ < s_.size() && !ends_scalar(s_[p_])) ++p_;
    }
    const std::string_view t = s_.substr(begin, p_ - begin);
    if (t == "true" || t == "false") {
      out.kind = ValueKind::Boolean;
      out.boolean = t == "true";
    } else if (t.find(':') != std::string_view::npos || (t.size() >= 10 && is_date(t.substr(0, 10)))) {
      out.kind = ValueKind::DateTime;
    } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
      out.kind = ValueKind::Integer;
    } else if (t.find_first_of(".eEin") != std::string_view::npos) {
      out.kind = ValueKind::Float;  // fractions, exponents, inf and nan
    } else {
      out.kind = ValueKind::Integer;
    }
    return true;
  }

  static std::string normalize_breaks(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
      // Drops the carriage return of a CR LF pair and keeps a lone one.
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
      out += body[i];
    }
    return out;
  }

  static void relocate(Value& value, size_t start) {
    value.begin -= static_cast<uint32_t>(start);
    value.end -= static_cast<uint32_t>(start);
    for (Value& element : value.elements) relocate(element, start);
    for (InlineEntry& entry : value.entries) {
      for (KeyPart& part : entry.key) {
        part.begin -= static_cast<uint32_t>(start);
        part.end -= static_cast<uint32_t>(start);
      }
      entry.eq -= static_cast<uint32_t>(start);
      relocate(entry.value, start);
    }
  }

  static void relocate(Statement& out, size_t start) {
    out.content_end -= static_cast<uint32_t>(start);
    for (KeyPart& part : out.key) {
      part.begin -= static_cast<uint32_t>(start);
      part.end -= static_cast<uint32_t>(start);
    }
    // Other kinds leave eq and the value's offsets at 0, and subtracting the start from those
    // would wrap around.
    if (out.kind == StatementKind::KeyValue) {
      out.eq -= static_cast<uint32_t>(start);
      relocate(out.value, start);
    }
  }

  std::string_view s_;
  size_t p_;
};

// Reads without moving the caller's position, which must step over the digits itself. For 00E9 the
// value goes 0, 0, 14, 233; eight digits just fill the 32 bits.
uint32_t hex_digits(std::string_view s, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count && at + i < s.size(); ++i)
    value = value * 16 + static_cast<uint32_t>(morva::text::hex_value(s[at + i]));
  return value;
}

}  // namespace

Expected<Statement, size_t> scan_statement(std::string_view text, size_t pos) { return Reader(text, pos).statement(); }

// Expects the body as string_body gives it, without delimiters and without the first line break of
// a multi-line string.
std::string decode_basic(std::string_view body, bool multi_line) {
  // Most strings hold no escape (nor a carriage return to fold): as written.
  if (body.find('\\') == std::string_view::npos && (!multi_line || body.find('\r') == std::string_view::npos))
    return std::string(body);
  std::string out;
  // Decoding never lengthens the text: even a ten-byte \U escape becomes at most four bytes of
  // UTF-8.
  out.reserve(body.size());
  // Set by a line-ending backslash and cleared by the next character that is kept or by another
  // backslash. With a, a space, a backslash, a line break, three spaces and b, the result is "a
  // b": the space before the backslash stays, everything between it and b goes.
  bool skipping = false;
  size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      skipping = false;
      const char e = body[i + 1];
      if (multi_line && (e == ' ' || e == '\t' || e == '\n' || e == '\r')) {
        // A line-ending backslash: the blanks up to the line break, then
        // every blank and line break after it.
        i += 1;
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
        skipping = true;
        continue;
      }
      i += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'u':
          morva::text::append_utf8(out, hex_digits(body, i, 4));
          i += 4;
          break;
        case 'U':
          morva::text::append_utf8(out, hex_digits(body, i, 8));
          i += 8;
          break;
        default: break;  // toml++ refuses any other escape
      }
      continue;
    }
    // Tested before the blanks so that breaks vanish while skipping; otherwise CR LF and LF both
    // become one line feed.
    if (multi_line && (c == '\n' || (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n'))) {
      i += c == '\r' ? 2 : 1;
      if (!skipping) out += '\n';
      continue;
    }
    if (skipping) {
      if (c == ' ' || c == '\t') {
        ++i;
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        // Decodes from a copy of the position, so that a character that is no blank is still
        // copied from its first byte.
        size_t at = i;
        const char32_t cp = morva::text::decode_utf8(body, at);
        if (is_other_horizontal_space(cp)) {
          i = at;
          continue;
        }
      }
      skipping = false;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace morva_toml::detail
