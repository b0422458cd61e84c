#pragma once
// Argument extraction of the command wrappers: each argument is read from
// the call's payload by its key, and every refusal becomes the one text
// "invalid args `{key}` for command `{command}`: {inner}".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/core/command_call.hpp"

namespace morva {

enum class ArgKind {
  String,
  OptionalString,
  Bool,
  OptionalBool,
  U64,  // an integer >= 0 up to 2^64 - 1
  OptionalU64,
  U32,
  OptionalU32,
  OptionalNumber,  // any JSON number, read as a double
  Enum,            // one of a fixed list of texts
  Object,          // a record read by its type's own reader
};

std::string_view to_string(ArgKind kind);
bool is_optional(ArgKind kind);

// What the table knows of one argument.
struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::String;
  std::string_view type_name;              // Enum and Object kinds
  std::vector<std::string_view> variants;  // Enum kind, in their order
};

// The full refusal texts.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string missing_key_text(std::string_view command, std::string_view key);

// The value under `key`, or null when the key is missing; refuses a byte
// payload (inner text only).
Expected<const json::Json*, std::string> lookup_arg(std::string_view command, std::string_view key,
                                                    const CommandPayload& payload);

// Reads one present value; the error is the JSON reader's text.
template <class T>
using ArgReader = std::function<Expected<T, std::string>(const json::Json&)>;

// A required argument: a missing key and JSON null are refused.
template <class T>
struct RequiredArg {
  using value_type = T;
  ArgSpec spec;
  ArgReader<T> read;

  Expected<T, std::string> extract(std::string_view command, const CommandPayload& payload) const {
    auto found = lookup_arg(command, spec.key, payload);
    if (!found) return std::unexpected(invalid_args_text(spec.key, command, found.error()));
    if (!*found) return std::unexpected(invalid_args_text(spec.key, command, missing_key_text(command, spec.key)));
    auto value = read(**found);
    if (!value) return std::unexpected(invalid_args_text(spec.key, command, value.error()));
    return std::move(*value);
  }
};

// An optional argument: a missing key and JSON null both give absent.
template <class T>
struct OptionalArg {
  using value_type = std::optional<T>;
  ArgSpec spec;
  ArgReader<T> read;

  Expected<std::optional<T>, std::string> extract(std::string_view command, const CommandPayload& payload) const {
    auto found = lookup_arg(command, spec.key, payload);
    if (!found) return std::unexpected(invalid_args_text(spec.key, command, found.error()));
    if (!*found || (*found)->is_null()) return std::optional<T>{};
    auto value = read(**found);
    if (!value) return std::unexpected(invalid_args_text(spec.key, command, value.error()));
    return std::optional<T>{std::move(*value)};
  }
};

RequiredArg<std::string> string_arg(std::string_view key);
OptionalArg<std::string> optional_string_arg(std::string_view key);
RequiredArg<bool> bool_arg(std::string_view key);
OptionalArg<bool> optional_bool_arg(std::string_view key);
RequiredArg<uint64_t> u64_arg(std::string_view key);
OptionalArg<uint64_t> optional_u64_arg(std::string_view key);
RequiredArg<uint32_t> u32_arg(std::string_view key);
OptionalArg<uint32_t> optional_u32_arg(std::string_view key);
OptionalArg<double> optional_number_arg(std::string_view key);

// A JSON object read by the type's own reader, which gives its own refusal
// texts (JSON null reaches the reader too, which refuses it).
template <class T>
RequiredArg<T> object_arg(std::string_view key, std::string_view type_name, ArgReader<T> reader) {
  return RequiredArg<T>{ArgSpec{key, ArgKind::Object, type_name, {}}, std::move(reader)};
}

// "unknown variant `{}`, expected {}" with the accepted texts listed as the
// JSON reader lists them.
std::string unknown_variant_text(std::string_view given, const std::vector<std::string_view>& variants);

// An enumeration sent as exactly one of its texts; `type_name` names it in
// the invalid-type text ("enum OperationKind").
template <class E>
RequiredArg<E> enum_arg(std::string_view key, std::string_view type_name,
                        std::vector<std::pair<std::string_view, E>> texts) {
  ArgSpec spec{key, ArgKind::Enum, type_name, {}};
  for (const auto& [text, value] : texts) spec.variants.push_back(text);
  const std::string expected = "enum " + std::string(type_name);
  ArgReader<E> reader = [texts = std::move(texts), variants = spec.variants,
                         expected](const json::Json& value) -> Expected<E, std::string> {
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, expected));
    const std::string& given = value.get_ref<const std::string&>();
    for (const auto& [text, member] : texts)
      if (given == text) return member;
    return std::unexpected(unknown_variant_text(given, variants));
  };
  return RequiredArg<E>{std::move(spec), std::move(reader)};
}

// The same from the enumeration's text table.
template <class E, size_t N>
RequiredArg<E> enum_arg(std::string_view key, const json::EnumTexts<E, N>& table) {
  std::vector<std::pair<std::string_view, E>> texts;
  for (size_t i = 0; i < N; ++i) texts.emplace_back(table.texts[i], table.values[i]);
  return enum_arg<E>(key, table.name, std::move(texts));
}

}  // namespace morva
