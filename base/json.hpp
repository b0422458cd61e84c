#pragma once
// The one checked JSON reader and the ordered writer.
//
// Everything read from disk or from the interface goes through `parse`: it
// refuses duplicate keys, a byte-order mark, nesting of 128 levels and any
// trailing text other than spaces, tabs, carriage returns and line feeds (a
// NUL byte is text like any other: the whole input is read).
// The typed readers below give the error texts the system uses.
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace morva::json {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that is read.
inline constexpr int kMaxDepth = 127;

// One whole document; every repeated key is refused ("duplicate field `k`").
// Other errors are the parser's message ending in " at line L column C".
std::expected<Json, std::string> parse(std::string_view text);

// Documents of other programs tolerate some repeated keys: the caller decides
// per key. `path` holds the keys of the enclosing objects from the root; an
// array element adds "[]". A repeat that is not refused replaces the value.
enum class OnRepeat { Refuse, LastWins };
using RepeatPolicy = std::function<OnRepeat(std::span<const std::string> path, std::string_view key)>;
std::expected<Json, std::string> parse_with_repeats(std::string_view text, const RepeatPolicy& policy);

// One value at the start of `text`; whatever follows it is ignored and
// repeated keys are taken last-wins.
std::expected<Json, std::string> parse_prefix(std::string_view text);

// Renderings: compact (answers) and two-space pretty (state files), neither
// with a trailing line break; text outside ASCII is written as it is.
std::string compact(const Json& value);
std::string pretty(const Json& value);

// Members of result records: an absent text as null, a list of texts.
Json text_or_null(const std::optional<std::string>& text);
Json texts(const std::vector<std::string>& list);

// How a value is named in error texts ("null", "boolean `true`",
// "string \"x\"", "integer `-1`", "floating point `1.5`", "map", "sequence").
std::string describe(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view given, std::initializer_list<std::string_view> allowed);

// Typed readers of one value. Numbers must be whole, non-negative and
// written without fraction or exponent.
std::expected<std::string, std::string> read_string(const Json& value);
std::expected<bool, std::string> read_bool(const Json& value);
std::expected<uint64_t, std::string> read_u64(const Json& value);
std::expected<uint32_t, std::string> read_u32(const Json& value);
std::expected<int64_t, std::string> read_i64(const Json& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);

// The member `key` of an object, or nullptr.
const Json* find(const Json& object, std::string_view key);

// Refuses a value that is not an object.
std::expected<const Json*, std::string> expect_object(const Json& value, std::string_view expected);

// Field readers over an object. `Reader` is one of the typed readers above
// (or any callable from const Json& to std::expected<T, std::string>).
template <class Reader>
auto required(const Json& object, std::string_view key, Reader&& reader)
    -> decltype(reader(object)) {
  const Json* member = find(object, key);
  if (!member) return std::unexpected(missing_field(key));
  return reader(*member);
}

// Missing gives `fallback`; null is read by `reader` (and so usually refused).
template <class Reader, class T>
auto defaulted(const Json& object, std::string_view key, Reader&& reader, T fallback)
    -> decltype(reader(object)) {
  const Json* member = find(object, key);
  if (!member) return fallback;
  return reader(*member);
}

// Missing and null both give the empty optional.
template <class Reader>
auto nullable(const Json& object, std::string_view key, Reader&& reader)
    -> std::expected<std::optional<typename decltype(reader(object))::value_type>, std::string> {
  using T = typename decltype(reader(object))::value_type;
  const Json* member = find(object, key);
  if (!member || member->is_null()) return std::optional<T>{};
  auto value = reader(*member);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>{std::move(*value)};
}

}  // namespace morva::json
