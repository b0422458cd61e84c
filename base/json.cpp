/*
 * Reads JSON text by driving nlohmann's event parser with a handler that puts each value straight
 * into the tree, and supplies the writers, error texts and typed readers that work on the result.
 * The three parse functions meet in run and differ only in how repeated keys are treated and
 * whether text may follow the value. The readers take one parsed value and return it converted or
 * an error text: invalid_type for the wrong kind of value, invalid_value for a whole number out of
 * range.
 */
#include "base/json.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva::json {
namespace {

// Builds the document while checking depth and repeated keys.
class Builder {
 public:
  // A null policy means that repeated keys are taken last-wins. Both root and policy are kept by
  // address and must outlive the parse.
  Builder(Json& root, const RepeatPolicy* policy) : root_(root), policy_(policy) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& top = stack_.back();
    // The set belongs to one object, so the same key in a sibling or nested object is no repeat.
    if (!top.keys.insert(k).second) {
      // The path is a temporary that lives until the policy returns, so a policy must not keep the
      // span.
      const OnRepeat on_repeat = policy_ ? (*policy_)(path(), k) : OnRepeat::LastWins;
      if (on_repeat == OnRepeat::Refuse) return fail(duplicate_field(k));
    }
    top.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // An error already recorded by fail is the more exact one and is kept.
    if (error_.empty()) error_ = readable(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

  // "[json.exception.parse_error.101] parse error at line 1, column 2: text"
  // becomes "text at line 1 column 2".
  static std::string readable(std::string_view what) {
    constexpr std::string_view at = "parse error at line ";
    const size_t start = what.find(at);
    const size_t colon = what.find(": ", start == std::string_view::npos ? 0 : start);
    if (start == std::string_view::npos || colon == std::string_view::npos) {
      // Messages without a position, such as a number overflow, only lose their bracketed tag.
      const size_t tag_end = what.starts_with('[') ? what.find("] ") : std::string_view::npos;
      return std::string(tag_end == std::string_view::npos ? what : what.substr(tag_end + 2));
    }
    std::string position(what.substr(start + at.size(), colon - start - at.size()));  // "1, column 2"
    // The separator is 9 characters long, so "1, column 2" becomes "1 column 2".
    if (const size_t comma = position.find(", column "); comma != std::string::npos)
      position = position.substr(0, comma) + " column " + position.substr(comma + 9);
    return std::string(what.substr(colon + 2)) + " at line " + position;
  }

 private:
  struct Frame {
    // Points into the parent's container. It stays valid because values are added only to the top
    // frame, so a parent cannot grow while a child is open.
    Json* value;
    std::string name;  // how the parent addresses it: its key, or "[]"
    std::string pending_key;
    std::unordered_set<std::string> keys;
  };

  std::vector<std::string> path() const {
    std::vector<std::string> out;
    // Starts at 1 because the root container has no name. At key b in {"a":[{"b":1}]} the path is
    // "a", "[]".
    for (size_t i = 1; i < stack_.size(); ++i) out.push_back(stack_[i].name);
    return out;
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Stores a value where the parse now stands (the root, the end of the open array, or the pending
  // key of the open object) and returns its final address, which open needs for the new frame. A
  // repeated key finds its existing slot, so the later value replaces the earlier one in the
  // earlier one's position.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    Json& slot = (*top.value)[top.pending_key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // With 127 containers open, 127 + 1 exceeds kMaxDepth and the 128th is refused before it is
    // stored.
    if (static_cast<int>(stack_.size()) + 1 > kMaxDepth) return fail("recursion limit exceeded");
    std::string name;
    // Read from the parent before the push below makes the new container the top frame.
    if (!stack_.empty()) name = stack_.back().value->is_array() ? "[]" : stack_.back().pending_key;
    Json* slot = place(std::move(container));
    stack_.push_back(Frame{slot, std::move(name), {}, {}});
    return true;
  }

  bool close() {
    // The finished container already sits in its parent, so only the frame goes.
    stack_.pop_back();
    return true;
  }

  Json& root_;
  const RepeatPolicy* policy_;
  std::vector<Frame> stack_;
  std::string error_;
};

// The lexer takes a NUL byte for the end of the input, so a whole document
// that reads well may still have a NUL and more text after its value: that is
// trailing text, named the way the lexer names other trailing tokens. (A NUL
// before the value ends is already an error: the value is cut short.)
std::optional<std::string> trailing_nul(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const size_t line_start = text.rfind('\n', nul);
  const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
  const size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fmt::format(
      "syntax error while parsing value - unexpected '<U+0000>'; expected end of input at line {} column {}", line,
      column);
}

// Shared path of the parse functions. When `whole` is false the parser stops after the first value
// and the NUL search is skipped, since whatever follows is ignored.
Expected<Json, std::string> run(std::string_view text, const RepeatPolicy* policy, bool whole) {
  // The parser would silently skip a byte-order mark, so it has to be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  Json root;
  Builder builder(root, policy);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, whole);
  } catch (const std::exception& ex) {
    return std::unexpected(Builder::readable(ex.what()));
  }
  if (!ok) return std::unexpected(builder.error().empty() ? "invalid JSON" : builder.error());
  if (whole) {
    // Only meaningful after a successful parse, when the first NUL in the text must lie behind the
    // value.
    if (auto trailing = trailing_nul(text)) return std::unexpected(std::move(*trailing));
  }
  return root;
}

}  // namespace

Expected<Json, std::string> parse(std::string_view text) {
  static const RepeatPolicy refuse_all = [](std::span<const std::string>, std::string_view) {
    return OnRepeat::Refuse;
  };
  return run(text, &refuse_all, true);
}

Expected<Json, std::string> parse_with_repeats(std::string_view text, const RepeatPolicy& policy) {
  return run(text, &policy, true);
}

Expected<Json, std::string> parse_prefix(std::string_view text) { return run(text, nullptr, false); }

// The replace handler writes U+FFFD for bytes that are not UTF-8, where the default handler would
// throw. The same holds for pretty.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

InvalidPathText::InvalidPathText() : std::runtime_error("path contains invalid UTF-8 characters") {}

Json path_value(const std::filesystem::path& path) {
  std::optional<std::string> text = text::exact_path_text(path);
  // Thrown because a plain Json return has no room for an error.
  if (!text) throw InvalidPathText();
  return Json(std::move(*text));
}

Json texts(const std::vector<std::string>& list) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const std::string& item : list) out.push_back(item);
  return out;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    // Rendered as JSON, so the text appears in quotes with its special characters escaped.
    case Json::value_t::string: return fmt::format("string {}", compact(value));
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "unit value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// Forwards to the span overload; the list's array lives until the call ends, and the span is not
// kept.
std::string unknown_variant(std::string_view given, std::initializer_list<std::string_view> allowed) {
  return unknown_variant(given, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

std::string unknown_variant(std::string_view given, std::span<const std::string_view> allowed) {
  std::string list;
  for (std::string_view a : allowed) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", a);
  }
  if (allowed.size() == 1) return fmt::format("unknown variant `{}`, expected {}", given, list);
  return fmt::format("unknown variant `{}`, expected one of {}", given, list);
}

Expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// Fractions, exponents and numbers too large for 64 bits are parsed as floating point, so 1.0 and
// 1e3 are refused as the wrong type.
Expected<uint64_t, std::string> read_u64(const Json& value) {
  // Must come before the signed test, which is also true for unsigned values: 2^63 read as int64_t
  // would turn negative and be refused.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
    return std::unexpected(invalid_value(value, "u64"));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

namespace {

// A whole number from 0 to the largest value of U, named `name` in errors.
template <class U>
Expected<U, std::string> read_unsigned(const Json& value, std::string_view name) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // is_number_integer also holds for unsigned values, so they are excluded before the signed
    // read.
    const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
    if (!negative) {
      const uint64_t v = value.get<uint64_t>();
      // Compared at 64 bits before narrowing: 70000 as u16 is refused instead of wrapping to 4464.
      if (v <= std::numeric_limits<U>::max()) return static_cast<U>(v);
    }
    return std::unexpected(invalid_value(value, name));
  }
  return std::unexpected(invalid_type(value, name));
}

}  // namespace

Expected<uint32_t, std::string> read_u32(const Json& value) { return read_unsigned<uint32_t>(value, "u32"); }

Expected<uint16_t, std::string> read_u16(const Json& value) { return read_unsigned<uint16_t>(value, "u16"); }

Expected<int64_t, std::string> read_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    // 2^63 is one above INT64_MAX and is refused here instead of wrapping to a negative number.
    // Negative values are stored as signed and take the branch below.
    if (v <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v);
    return std::unexpected(invalid_value(value, "i64"));
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

Expected<std::vector<std::string>, std::string> read_string_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto s = read_string(item);
    // The first bad item ends the read with its own error, which does not say where in the list it
    // stood.
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// A value that is not an object looks the same as a missing key. The pointer leads into `object`
// and holds only while that is alive and unchanged; adding a member may move the others.
const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// On success the pointer is to `value` itself, so it must not outlive the caller's value.
Expected<const Json*, std::string> expect_object(const Json& value, std::string_view expected) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
  return &value;
}

}  // namespace morva::json
