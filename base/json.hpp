#pragma once
// The one checked JSON reader and the ordered writer.
//
// Everything read from disk or from the interface goes through `parse`: it
// refuses duplicate keys, a byte-order mark, nesting of 128 levels and any
// trailing text other than spaces, tabs, carriage returns and line feeds (a
// NUL byte is text like any other: the whole input is read).
// The typed readers below give the error texts the system uses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace morva::json {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that is read.
inline constexpr int kMaxDepth = 127;

// One whole document; every repeated key is refused ("duplicate field `k`").
// Other errors are the parser's message ending in " at line L column C".
Expected<Json, std::string> parse(std::string_view text);

// Documents of other programs tolerate some repeated keys: the caller decides
// per key. `path` holds the keys of the enclosing objects from the root; an
// array element adds "[]". A repeat that is not refused replaces the value.
enum class OnRepeat { Refuse, LastWins };
using RepeatPolicy = std::function<OnRepeat(std::span<const std::string> path, std::string_view key)>;
Expected<Json, std::string> parse_with_repeats(std::string_view text, const RepeatPolicy& policy);

// One value at the start of `text`; whatever follows it is ignored and
// repeated keys are taken last-wins.
Expected<Json, std::string> parse_prefix(std::string_view text);

// Renderings: compact (answers) and two-space pretty (state files), neither
// with a trailing line break; text outside ASCII is written as it is.
std::string compact(const Json& value);
std::string pretty(const Json& value);

// Members of result records: an absent text as null, a list of texts.
Json text_or_null(const std::optional<std::string>& text);
Json texts(const std::vector<std::string>& list);

// A path in a reply, as its text. A path whose bytes are not UTF-8 cannot be
// written: the whole reply fails with this error ("path contains invalid
// UTF-8 characters"), which the command's answer carries.
struct InvalidPathText : std::runtime_error {
  InvalidPathText();
};
Json path_value(const std::filesystem::path& path);

// How a value is named in error texts ("null", "boolean `true`",
// "string \"x\"", "integer `-1`", "floating point `1.5`", "map", "sequence").
std::string describe(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view given, std::initializer_list<std::string_view> allowed);
std::string unknown_variant(std::string_view given, std::span<const std::string_view> allowed);

// Typed readers of one value. Numbers must be whole, non-negative and
// written without fraction or exponent.
Expected<std::string, std::string> read_string(const Json& value);
Expected<bool, std::string> read_bool(const Json& value);
Expected<uint64_t, std::string> read_u64(const Json& value);
Expected<uint32_t, std::string> read_u32(const Json& value);
Expected<uint16_t, std::string> read_u16(const Json& value);
Expected<int64_t, std::string> read_i64(const Json& value);
Expected<std::vector<std::string>, std::string> read_string_list(const Json& value);

// The member `key` of an object, or nullptr.
const Json* find(const Json& object, std::string_view key);

// Refuses a value that is not an object.
Expected<const Json*, std::string> expect_object(const Json& value, std::string_view expected);

// Field readers over an object. `Reader` is one of the typed readers above
// (or any callable from const Json& to Expected<T, std::string>).
template <class Reader>
auto required(const Json& object, std::string_view key, Reader&& reader) -> decltype(reader(object)) {
  const Json* member = find(object, key);
  if (!member) return std::unexpected(missing_field(key));
  return reader(*member);
}

// Missing gives `fallback`; null is read by `reader` (and so usually refused).
template <class Reader, class T>
auto defaulted(const Json& object, std::string_view key, Reader&& reader, T fallback) -> decltype(reader(object)) {
  const Json* member = find(object, key);
  if (!member) return fallback;
  return reader(*member);
}

// Missing and null both give the empty optional.
template <class Reader>
auto nullable(const Json& object, std::string_view key, Reader&& reader)
    -> Expected<std::optional<typename decltype(reader(object))::value_type>, std::string> {
  using T = typename decltype(reader(object))::value_type;
  const Json* member = find(object, key);
  if (!member || member->is_null()) return std::optional<T>{};
  auto value = reader(*member);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>{std::move(*value)};
}

// ---- enumerations written as texts -------------------------------------------
//
// An enumeration written as text lists its texts once, in declaration order:
//
//   inline constexpr json::EnumTexts<Kind, 2> kKindTexts{"Kind", {Kind::A, Kind::B}, {"a", "b"}};
//   std::string_view to_string(Kind kind) { return kKindTexts.to_string(kind); }
//
// and the table gives the text of a value, the value of an exact text, and
// the reader of a JSON string holding one ("invalid type: …, expected enum
// Kind" for any other value, "unknown variant `x`, expected one of `a`,
// `b`" for another text).
template <class E, size_t N>
struct EnumTexts {
  std::string_view name;
  std::array<E, N> values;
  std::array<std::string_view, N> texts;

  // A value outside the table (never made by the program) gives the first text.
  constexpr std::string_view to_string(E value) const {
    for (size_t i = 0; i < N; ++i)
      if (values[i] == value) return texts[i];
    return texts[0];
  }
  constexpr std::optional<E> parse(std::string_view text) const {
    for (size_t i = 0; i < N; ++i)
      if (texts[i] == text) return values[i];
    return std::nullopt;
  }
  // "unknown variant `x`, expected one of …" for a text that names none.
  std::string unknown(std::string_view text) const { return unknown_variant(text, texts); }
  Expected<E, std::string> read(const Json& value) const {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "enum " + std::string(name)));
    const std::string& text = value.get_ref<const std::string&>();
    if (const auto parsed = parse(text)) return *parsed;
    return std::unexpected(unknown(text));
  }
};

// ---- records declared once -------------------------------------------------
//
// A record lists its JSON members once, in the order they are written:
//
//   struct Entry {
//     std::string path;
//     std::optional<std::string> version;
//     static constexpr std::string_view record_name = "Entry";  // only for reading
//     static constexpr auto fields = std::tuple{json::field("path", &Entry::path),
//                                               json::nullable_field("version", &Entry::version)};
//   };
//
// and `to_json(entry)` writes it, `from_json<Entry>(value)` reads it back. A
// record derived from another without a list of its own is written by its
// base's list (its own members are then never written).
// Texts, booleans and whole numbers are written as they are; an enumeration
// as its `to_string` text; a list as an array; a map from texts as an object
// in key order; a variant as its alternative; a member that is itself a
// record as its object.
//
// The reader refuses a value that is not an object ("invalid type: …,
// expected struct <record_name>"), reads the members in the order they
// appear (the first bad value is the error), skips keys it does not know, and
// then names the first missing required member in field order. Repeated keys
// never reach it: `parse` refuses them. An enumeration or a map has no generic
// reader: its field names the reader (`field("kind", &T::kind, read_operation_kind)`).

enum class Presence {
  Required,   // always written; a missing key is refused
  Defaulted,  // always written; a missing key keeps the member's default
  Nullable,   // an optional written as null when empty; missing or null read as empty
  Omitted,    // an optional left out when empty; missing or null read as empty
};

struct NoReader {};

template <class T, class M, class Reader = NoReader>
struct Field {
  std::string_view name;
  M T::*member;
  Presence presence;
  Reader reader;
};

// A constant member, such as the tag of a variant's alternative; not read.
struct Tag {
  std::string_view name;
  std::string_view text;
};

template <class T, class M, class Reader = NoReader>
constexpr Field<T, M, Reader> field(std::string_view name, M T::*member, Reader reader = {}) {
  return {name, member, Presence::Required, reader};
}
template <class T, class M, class Reader = NoReader>
constexpr Field<T, M, Reader> defaulted_field(std::string_view name, M T::*member, Reader reader = {}) {
  return {name, member, Presence::Defaulted, reader};
}
template <class T, class M, class Reader = NoReader>
constexpr Field<T, std::optional<M>, Reader> nullable_field(std::string_view name, std::optional<M> T::*member,
                                                            Reader reader = {}) {
  return {name, member, Presence::Nullable, reader};
}
template <class T, class M, class Reader = NoReader>
constexpr Field<T, std::optional<M>, Reader> omitted_field(std::string_view name, std::optional<M> T::*member,
                                                           Reader reader = {}) {
  return {name, member, Presence::Omitted, reader};
}
constexpr Tag tag(std::string_view name, std::string_view text) { return {name, text}; }

template <class T>
concept Record = requires {
  std::tuple_size<std::remove_cvref_t<decltype(T::fields)>>::value;
};

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};
template <class M>
struct is_vector : std::false_type {};
template <class M>
struct is_vector<std::vector<M>> : std::true_type {};
template <class M>
struct is_text_map : std::false_type {};
template <class V>
struct is_text_map<std::map<std::string, V>> : std::true_type {};
template <class M>
struct is_variant : std::false_type {};
template <class... M>
struct is_variant<std::variant<M...>> : std::true_type {};

template <class F>
struct field_traits {};
template <class T, class M, class Reader>
struct field_traits<Field<T, M, Reader>> {
  using member_type = M;
  static constexpr bool own_reader = !std::is_same_v<Reader, NoReader>;
};

}  // namespace detail

template <Record T>
Json to_json(const T& record);
template <Record T>
Expected<T, std::string> from_json(const Json& value);

// One member value as JSON.
template <class M>
Json write_value(const M& value) {
  if constexpr (std::is_same_v<M, Json>) {
    return value;
  } else if constexpr (detail::is_optional<M>::value) {
    return value ? write_value(*value) : Json(nullptr);
  } else if constexpr (detail::is_vector<M>::value) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(write_value(item));
    return out;
  } else if constexpr (detail::is_text_map<M>::value) {
    Json out = Json::object();
    for (const auto& [key, item] : value) out[key] = write_value(item);
    return out;
  } else if constexpr (detail::is_variant<M>::value) {
    return std::visit([](const auto& alternative) { return write_value(alternative); }, value);
  } else if constexpr (std::is_enum_v<M>) {
    return Json(std::string(to_string(value)));
  } else if constexpr (Record<M>) {
    return to_json(value);
  } else if constexpr (std::is_same_v<M, std::filesystem::path>) {
    return path_value(value);
  } else {
    return Json(value);
  }
}

// One member value read by the reader its type implies.
template <class M>
Expected<M, std::string> read_value(const Json& value) {
  if constexpr (std::is_same_v<M, std::string>) {
    return read_string(value);
  } else if constexpr (std::is_same_v<M, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_same_v<M, uint64_t>) {
    return read_u64(value);
  } else if constexpr (std::is_same_v<M, uint32_t>) {
    return read_u32(value);
  } else if constexpr (std::is_same_v<M, uint16_t>) {
    return read_u16(value);
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return read_i64(value);
  } else if constexpr (detail::is_vector<M>::value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    M out;
    out.reserve(value.size());
    for (const Json& item : value) {
      auto read = read_value<typename M::value_type>(item);
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  } else {
    static_assert(Record<M>, "this member type needs a reader in its field");
    return from_json<M>(value);
  }
}

namespace detail {

// `record` may be of a type derived from the field's record, which then
// writes the members of its base's list.
template <class R, class T, class M, class Reader>
void write_field(Json& out, const R& record, const Field<T, M, Reader>& f) {
  const M& member = static_cast<const T&>(record).*f.member;
  if constexpr (is_optional<M>::value) {
    if (f.presence == Presence::Omitted && !member) return;
  }
  out[std::string(f.name)] = write_value(member);
}

template <class T>
void write_field(Json& out, const T&, const Tag& t) {
  out[std::string(t.name)] = std::string(t.text);
}

template <class M, class Reader>
Expected<M, std::string> read_with(const Reader& reader, const Json& value) {
  if constexpr (std::is_same_v<Reader, NoReader>)
    return read_value<M>(value);
  else
    return reader(value);
}

// Reads `value` into the member when `key` names the field; false otherwise.
template <class T, class M, class Reader>
bool read_field(T& record, const Field<T, M, Reader>& f, std::string_view key, const Json& value,
                std::optional<std::string>& error) {
  if (f.name != key) return false;
  M& member = record.*f.member;
  if constexpr (is_optional<M>::value) {
    // Null is the empty optional; any other value is read as the member's type.
    if (value.is_null()) {
      member.reset();
      return true;
    }
    auto read = read_with<typename M::value_type>(f.reader, value);
    if (!read)
      error = std::move(read.error());
    else
      member = std::move(*read);
  } else {
    auto read = read_with<M>(f.reader, value);
    if (!read)
      error = std::move(read.error());
    else
      member = std::move(*read);
  }
  return true;
}

template <class T>
bool read_field(T&, const Tag& t, std::string_view key, const Json&, std::optional<std::string>&) {
  return t.name == key;
}

template <class F>
bool is_required(const F& f) {
  if constexpr (std::is_same_v<F, Tag>)
    return false;
  else
    return f.presence == Presence::Required;
}

}  // namespace detail

template <Record T>
Json to_json(const T& record) {
  Json out = Json::object();
  std::apply([&](const auto&... f) { (detail::write_field(out, record, f), ...); }, T::fields);
  return out;
}

template <Record T>
Expected<T, std::string> from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct " + std::string(T::record_name)));
  constexpr size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(T::fields)>>;
  T out{};
  bool seen[count] = {};
  std::optional<std::string> error;
  for (const auto& [key, member] : value.items()) {
    std::apply(
        [&](const auto&... f) {
          size_t index = 0;
          // The first field of that name reads the value; the rest are skipped.
          (void)((detail::read_field(out, f, key, member, error) ? (seen[index] = true) : (++index, false)) || ...);
        },
        T::fields);
    if (error) return std::unexpected(std::move(*error));
  }
  std::optional<std::string> missing;
  std::apply(
      [&](const auto&... f) {
        size_t index = 0;
        ((!missing && detail::is_required(f) && !seen[index] ? (void)(missing = missing_field(f.name)) : (void)0,
          ++index),
         ...);
      },
      T::fields);
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

// Which arrays from_json_or_array reads, and how it refuses the others
// ("invalid length {}, expected struct <record_name> with {} elements"
// unless said otherwise).
enum class ArrayLength {
  Exact,           // one value per member; any other length refused
  ExactOrFewer,    // the same, but a longer one refused as "invalid length {}, expected fewer elements in array"
  LeadingMembers,  // up to one value per member, read as the leading members (the others as missing)
};

// A record the interface (or a script) may also send as an array: an object
// is read as from_json reads it; an array holds the members' values in the
// members' order (tags are no members) and is read as the object of those
// keys.
template <Record T>
Expected<T, std::string> from_json_or_array(const Json& value, ArrayLength length = ArrayLength::Exact) {
  if (!value.is_array()) return from_json<T>(value);
  constexpr size_t count = std::apply(
      [](const auto&... f) {
        return (size_t{0} + ... + (std::is_same_v<std::remove_cvref_t<decltype(f)>, Tag> ? 0 : 1));
      },
      T::fields);
  if (value.size() > count && length == ArrayLength::ExactOrFewer)
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  if (value.size() > count || (value.size() < count && length != ArrayLength::LeadingMembers))
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                           std::string(T::record_name) + " with " + std::to_string(count) + " elements");
  Json object = Json::object();
  size_t index = 0;
  const auto place = [&](const auto& f) {
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f)>, Tag>) {
      if (index < value.size()) object[std::string(f.name)] = value[index++];
    }
  };
  std::apply([&](const auto&... f) { (place(f), ...); }, T::fields);
  return from_json<T>(object);
}

}  // namespace morva::json
