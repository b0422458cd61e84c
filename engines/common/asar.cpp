#include "engines/common/asar.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>

#include "base/json.hpp"
#include "base/text.hpp"

namespace morva_engine {

namespace text = morva::text;
using morva::json::Json;

namespace {

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// ---- where the header JSON begins ------------------------------------------------
//
// The header is the first JSON value that parses from one of the "{" in the
// header bytes. Starting the reader again at every "{" would cost, for each
// one, as much as the value read from there before it fails: up to the
// nesting limit of objects per "{", minutes for a 16 MiB header made so.
// Instead one pass follows every start at once. A start at a "{" outside a
// string of a reading already under way reads the same tokens from there on
// as that reading, so it is followed as one of that reading's open objects;
// a "{" inside such a string starts a reading of its own. Two readings at the
// same byte are always one inside and one outside a string (every unescaped
// quote turns both), so at most two are under way at any time.
//
// A reading takes the bytes exactly as the JSON reader does (RFC 8259 with
// the reader's UTF-8 checks, a NUL byte for the end of the input, numbers
// too large for a double refused, nesting of at most morva::json::kMaxDepth
// levels); the header is then read from the start found.

enum class Want : uint8_t { KeyOrEnd, Key, Colon, Value, ValueOrEnd, CommaOrEnd };

struct OpenValue {
  bool object = false;
  Want want = Want::KeyOrEnd;
};

// A number as the reader takes it: integers that fit 64 bits as integers,
// anything else as a double, which must be finite.
bool finite_number(std::string_view token) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (token.find_first_of(".eE") == std::string_view::npos) {
    if (token.starts_with('-')) {
      int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return true;
    } else {
      uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return true;
    }
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec != std::errc::result_out_of_range) return true;
  // Out of range both ways: below 1 it is read as 0 (or a subnormal value);
  // from 1 up it is an overflow. The decimal exponent of the first
  // significant digit tells which.
  size_t at = token.starts_with('-') ? 1 : 0;
  int64_t integer_digits = 0, fraction_digits = 0;
  std::optional<int64_t> first_integer, first_fraction;  // where the first digit other than 0 is
  bool point = false;
  for (; at < token.size() && token[at] != 'e' && token[at] != 'E'; ++at) {
    const char c = token[at];
    if (c == '.') {
      point = true;
    } else if (!point) {
      if (!first_integer && c != '0') first_integer = integer_digits;
      ++integer_digits;
    } else {
      ++fraction_digits;
      if (!first_integer && !first_fraction && c != '0') first_fraction = fraction_digits;
    }
  }
  if (!first_integer && !first_fraction) return true;  // zero
  const int64_t magnitude = first_integer ? integer_digits - 1 - *first_integer : -*first_fraction;
  int64_t exponent = 0;
  if (at < token.size()) {
    ++at;
    const bool negative = at < token.size() && token[at] == '-';
    if (at < token.size() && (token[at] == '-' || token[at] == '+')) ++at;
    for (; at < token.size(); ++at) exponent = std::min<int64_t>(exponent * 10 + (token[at] - '0'), INT64_MAX / 20);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent < 0;
}

// A bounded double-ended stack: the open values of one reading, which never
// grow past the nesting limit plus the one just opened.
template <class T>
class OpenStack {
 public:
  static constexpr size_t kCapacity = 128;
  static_assert(kCapacity > static_cast<size_t>(morva::json::kMaxDepth));

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& front() { return items_[head_]; }
  T& back() { return items_[(head_ + size_ - 1) % kCapacity]; }
  const T& front() const { return items_[head_]; }
  const T& back() const { return items_[(head_ + size_ - 1) % kCapacity]; }
  void push_back(const T& item) { items_[(head_ + size_++) % kCapacity] = item; }
  void pop_back() { --size_; }
  void pop_front() {
    head_ = (head_ + 1) % kCapacity;
    --size_;
  }
  void clear() { head_ = size_ = 0; }

 private:
  std::array<T, kCapacity> items_{};
  size_t head_ = 0, size_ = 0;
};

// One reading of the bytes from some "{" on, with every object it has
// opened and not yet closed; each of them is a start still undecided.
class Reading {
 public:
  bool live() const { return !objects_.empty(); }
  // Where the outermost undecided start is.
  size_t first_start() const { return objects_.front(); }

  void begin(size_t at) {
    opens_.clear();
    objects_.clear();
    opens_.push_back(OpenValue{true, Want::KeyOrEnd});
    objects_.push_back(at);
    lex_ = Lex::Between;
  }

  // Takes the byte at `at`. `opened` is set when a "{" there opened an
  // object of this reading; `closed` receives the start of an object that
  // closed there (that start reads as a value).
  void feed(std::string_view bytes, size_t at, bool& opened, std::optional<size_t>& closed) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    switch (lex_) {
      case Lex::Between: return token(c, at, opened, closed);
      case Lex::String:
        if (c == '"') {
          lex_ = Lex::Between;
          opens_.back().want = key_ ? Want::Colon : Want::CommaOrEnd;
        } else if (c == '\\') {
          lex_ = Lex::Escape;
        } else if (c == '{') {
          attention_ = true;  // a start of its own
        } else if (c < 0x20) {
          end();
        } else if (c >= 0x80) {
          utf8_lead(c);
        }
        return;
      case Lex::Escape:
        switch (c) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't': lex_ = Lex::String; return;
          case 'u':
            lex_ = Lex::Hex;
            hex_left_ = 4;
            code_ = 0;
            return;
          default: return end();
        }
      case Lex::Hex: {
        const int digit = text::hex_value(c);
        if (digit < 0) return end();
        code_ = code_ * 16 + static_cast<uint32_t>(digit);
        if (--hex_left_ > 0) return;
        if (low_pending_) {
          low_pending_ = false;
          if (code_ < 0xDC00 || code_ > 0xDFFF) return end();
          lex_ = Lex::String;
        } else if (code_ >= 0xD800 && code_ <= 0xDBFF) {
          low_pending_ = true;
          lex_ = Lex::LowBackslash;
        } else if (code_ >= 0xDC00 && code_ <= 0xDFFF) {
          return end();
        } else {
          lex_ = Lex::String;
        }
        return;
      }
      case Lex::LowBackslash:
        if (c != '\\') return end();
        lex_ = Lex::LowU;
        return;
      case Lex::LowU:
        if (c != 'u') return end();
        lex_ = Lex::Hex;
        hex_left_ = 4;
        code_ = 0;
        return;
      case Lex::Utf8:
        if (c < low_ || c > high_) return end();
        low_ = 0x80;
        high_ = 0xBF;
        if (--utf8_left_ == 0) lex_ = Lex::String;
        return;
      case Lex::Literal:
        if (c != static_cast<unsigned char>(literal_[literal_at_])) return end();
        if (literal_[++literal_at_] == '\0') {
          lex_ = Lex::Between;
          opens_.back().want = Want::CommaOrEnd;
        }
        return;
      case Lex::Minus:
        if (c == '0')
          lex_ = Lex::Zero;
        else if (c >= '1' && c <= '9')
          lex_ = Lex::Int;
        else
          end();
        return;
      case Lex::Zero:
        if (c == '.')
          lex_ = Lex::Dot;
        else if (c == 'e' || c == 'E')
          lex_ = Lex::Exp;
        else
          number_done(bytes, at, opened, closed);
        return;
      case Lex::Int:
        if (text::is_ascii_digit(c)) return;
        if (c == '.')
          lex_ = Lex::Dot;
        else if (c == 'e' || c == 'E')
          lex_ = Lex::Exp;
        else
          number_done(bytes, at, opened, closed);
        return;
      case Lex::Dot:
        if (text::is_ascii_digit(c))
          lex_ = Lex::Frac;
        else
          end();
        return;
      case Lex::Frac:
        if (text::is_ascii_digit(c)) return;
        if (c == 'e' || c == 'E')
          lex_ = Lex::Exp;
        else
          number_done(bytes, at, opened, closed);
        return;
      case Lex::Exp:
        if (text::is_ascii_digit(c))
          lex_ = Lex::ExpInt;
        else if (c == '+' || c == '-')
          lex_ = Lex::ExpSign;
        else
          end();
        return;
      case Lex::ExpSign:
        if (text::is_ascii_digit(c))
          lex_ = Lex::ExpInt;
        else
          end();
        return;
      case Lex::ExpInt:
        if (text::is_ascii_digit(c)) return;
        number_done(bytes, at, opened, closed);
        return;
    }
  }

  // Follows this reading alone from `at` on, and stops at the first byte
  // the caller must look at, already taken: where an object closed, where
  // the reading ended, or a "{" it did not open. Returns that byte's
  // position (the end of the bytes when there is none); `opened` and
  // `closed` are as for `feed`, for that byte.
  size_t run_alone(std::string_view bytes, size_t at, bool& opened, std::optional<size_t>& closed) {
    const size_t size = bytes.size();
    attention_ = false;
    for (; at < size; ++at) {
      if (lex_ == Lex::String) {
        // The plain text of a string needs nothing but passing over.
        while (at < size && plain_in_string(static_cast<unsigned char>(bytes[at]))) ++at;
        if (at == size) break;
      }
      feed(bytes, at, opened, closed);
      if (attention_) {
        opened = false;  // a "{" that opened an object needs no attention
        return at;
      }
    }
    return size;
  }

  // Nothing of this reading is left to decide: every start it follows
  // failed (or, when called after the last one closed, none is left).
  void end() {
    attention_ = true;
    opens_.clear();
    objects_.clear();
    lex_ = Lex::Between;
    low_pending_ = false;
  }

 private:
  enum class Lex : uint8_t {
    Between,
    String,
    Escape,
    Hex,
    LowBackslash,
    LowU,
    Utf8,
    Literal,
    Minus,
    Zero,
    Int,
    Dot,
    Frac,
    Exp,
    ExpSign,
    ExpInt,
  };

  static bool plain_in_string(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '{'; }

  bool wants_value() const {
    const OpenValue& top = opens_.back();
    return top.want == Want::Value || (!top.object && top.want == Want::ValueOrEnd);
  }

  void token(unsigned char c, size_t at, bool& opened, std::optional<size_t>& closed) {
    OpenValue& top = opens_.back();
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r': return;
      case '{':
      case '[': {
        if (!wants_value()) return end();
        top.want = Want::CommaOrEnd;  // once the new value closes
        const bool object = c == '{';
        opens_.push_back(OpenValue{object, object ? Want::KeyOrEnd : Want::ValueOrEnd});
        if (object) {
          objects_.push_back(at);
          opened = true;
        }
        // The outermost start is now one level too deep.
        if (opens_.size() > static_cast<size_t>(morva::json::kMaxDepth)) {
          if (opens_.front().object) objects_.pop_front();
          opens_.pop_front();
        }
        return;
      }
      case '}':
      case ']': {
        const bool object = c == '}';
        const bool may_end = top.want == Want::CommaOrEnd || top.want == (object ? Want::KeyOrEnd : Want::ValueOrEnd);
        if (top.object != object || !may_end) return end();
        if (object) {
          closed = objects_.back();
          objects_.pop_back();
          attention_ = true;
        }
        opens_.pop_back();
        if (objects_.empty()) end();
        return;
      }
      case ':':
        if (!top.object || top.want != Want::Colon) return end();
        top.want = Want::Value;
        return;
      case ',':
        if (top.want != Want::CommaOrEnd) return end();
        top.want = top.object ? Want::Key : Want::Value;
        return;
      case '"':
        key_ = top.object && (top.want == Want::KeyOrEnd || top.want == Want::Key);
        if (!key_ && !wants_value()) return end();
        lex_ = Lex::String;
        return;
      case 't':
      case 'f':
      case 'n':
        if (!wants_value()) return end();
        literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        literal_at_ = 1;
        lex_ = Lex::Literal;
        return;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!wants_value()) return end();
        number_start_ = at;
        lex_ = c == '-' ? Lex::Minus : c == '0' ? Lex::Zero : Lex::Int;
        return;
      default:  // anything else, a NUL byte (the end of the input) among them
        return end();
    }
  }

  // The byte at `at` ended a number; it is a token of its own.
  void number_done(std::string_view bytes, size_t at, bool& opened, std::optional<size_t>& closed) {
    lex_ = Lex::Between;
    if (!finite_number(bytes.substr(number_start_, at - number_start_))) return end();
    opens_.back().want = Want::CommaOrEnd;
    token(static_cast<unsigned char>(bytes[at]), at, opened, closed);
  }

  // UTF-8 as the reader checks it: no overlong forms, no surrogates,
  // nothing beyond U+10FFFF.
  void utf8_lead(unsigned char c) {
    low_ = 0x80;
    high_ = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      utf8_left_ = 1;
    else if (c == 0xE0)
      utf8_left_ = 2, low_ = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
      utf8_left_ = 2;
    else if (c == 0xED)
      utf8_left_ = 2, high_ = 0x9F;
    else if (c == 0xF0)
      utf8_left_ = 3, low_ = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      utf8_left_ = 3;
    else if (c == 0xF4)
      utf8_left_ = 3, high_ = 0x8F;
    else
      return end();
    lex_ = Lex::Utf8;
  }

  OpenStack<OpenValue> opens_;  // outermost first; at most kMaxDepth
  OpenStack<size_t> objects_;   // where each open object began, outermost first
  Lex lex_ = Lex::Between;
  bool key_ = false;  // the string being read is a member name
  const char* literal_ = "";
  size_t literal_at_ = 0;
  size_t number_start_ = 0;
  uint32_t code_ = 0;
  int hex_left_ = 0;
  bool low_pending_ = false;  // a high surrogate waits for its low half
  bool attention_ = false;    // run_alone must hand the byte to its caller
  int utf8_left_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;
};

// The first "{" at or after `from` from which one JSON value reads.
std::optional<size_t> next_value_start(std::string_view bytes, size_t from) {
  // A "{" that no reading opened found every reading still under way
  // inside a string, and two never are at the same byte: a slot is free.
  Reading readings[2];
  std::optional<size_t> found;
  for (size_t at = from; at < bytes.size(); ++at) {
    bool any_live = false, opened = false;
    if (readings[0].live() != readings[1].live()) {
      // One reading alone, the usual case: it runs on by itself.
      Reading& r = readings[0].live() ? readings[0] : readings[1];
      std::optional<size_t> closed;
      at = r.run_alone(bytes, at, opened, closed);
      if (at == bytes.size()) break;
      if (closed && (!found || *closed < *found)) found = closed;
      any_live = r.live();
    } else {
      for (Reading& r : readings) {
        if (!r.live()) continue;
        std::optional<size_t> closed;
        r.feed(bytes, at, opened, closed);
        if (closed && (!found || *closed < *found)) found = closed;
        any_live = any_live || r.live();
      }
    }
    if (bytes[at] == '{' && !opened && !found) {
      for (Reading& r : readings) {
        if (r.live()) continue;
        r.begin(at);
        any_live = true;
        break;
      }
    }
    if (!any_live) {
      if (found) return found;
      // Nothing under way: the next start is the next "{".
      const size_t next = bytes.find('{', at + 1);
      if (next == std::string_view::npos) return std::nullopt;
      at = next - 1;
    } else if (found) {
      bool earlier = false;
      for (const Reading& r : readings) earlier = earlier || (r.live() && r.first_start() < *found);
      if (!earlier) return found;
    }
  }
  // The end of the bytes ends every reading still under way.
  return found;
}

// Reads the header from its start as the reader does, keeping only
// files."package.json": its offset and size as they were written (the last
// of repeated keys wins, as in the reader; nesting is limited as there).
// The header is not built as a document: a folder listing many files would
// cost time growing with the square of their number.
class EntryFinder {
 public:
  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(in_entry_member() ? Json(std::move(v)) : Json(nullptr)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ <= 3) keys_[depth_] = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool read(std::string_view text) {
    try {
      return Json::sax_parse(text.begin(), text.end(), this, Json::input_format_t::json, false);
    } catch (const std::exception&) {
      return false;
    }
  }

  std::optional<AsarEntry> entry() const {
    if (!entry_ || !entry_->object || !entry_->offset || !entry_->size || !entry_->offset->is_string())
      return std::nullopt;
    const auto offset_value = text::parse_decimal_u64(entry_->offset->get_ref<const std::string&>());
    const auto size_value = morva::json::read_u64(*entry_->size);
    if (!offset_value || !size_value) return std::nullopt;
    return AsarEntry{*offset_value, *size_value};
  }

 private:
  struct Entry {
    bool object = false;
    std::optional<Json> offset, size;
  };

  // Levels: 1 the header object, 2 its `files`, 3 files."package.json".
  bool in_files() const { return objects_[1] && keys_[1] == "files"; }
  bool in_entry() const { return in_files() && objects_[2] && keys_[2] == "package.json"; }
  bool in_entry_member() const {
    return depth_ == 3 && in_entry() && objects_[3] && (keys_[3] == "offset" || keys_[3] == "size");
  }

  // A value begins inside the open value at `depth_`.
  void value_begins(bool object, Json scalar) {
    if (depth_ == 1 && in_files()) {
      entry_.reset();  // a later `files` replaces the earlier one
    } else if (depth_ == 2 && in_entry()) {
      entry_ = Entry{object, {}, {}};
    } else if (in_entry_member() && entry_) {
      (keys_[3] == "offset" ? entry_->offset : entry_->size) = std::move(scalar);
    }
  }

  bool scalar(Json value) {
    value_begins(false, std::move(value));
    return true;
  }

  bool open(bool object) {
    if (depth_ + 1 > morva::json::kMaxDepth) return false;
    if (depth_ > 0) value_begins(object, object ? Json::object() : Json::array());
    ++depth_;
    if (depth_ <= 3) {
      objects_[depth_] = object;
      keys_[depth_].clear();
    }
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool objects_[4] = {false, false, false, false};
  std::string keys_[4];
  std::optional<Entry> entry_;
};

}  // namespace

std::optional<AsarEntry> asar_package_json_entry(std::string_view header) {
  for (size_t from = 0;;) {
    const auto start = next_value_start(header, from);
    if (!start) return std::nullopt;
    EntryFinder finder;
    if (finder.read(header.substr(*start))) return finder.entry();
    from = *start + 1;
  }
}

AsarHeaderPlace asar_header_place(const unsigned char* first8) {
  const uint32_t a = le32(first8);
  if (a == 4) return {8, le32(first8 + 4)};
  return {4, a};
}

std::optional<size_t> find_asar_header(std::string_view header) { return next_value_start(header, 0); }

}  // namespace morva_engine
