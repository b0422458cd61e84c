/*
 * Builds the typed argument descriptors of the command table and the texts their refusals are made
 * of. Each builder pairs an ArgSpec, which describes the argument, with a reader that converts one
 * JSON value. When a call arrives, extract in RequiredArg or OptionalArg finds the value through
 * lookup_arg, runs the reader and wraps an inner refusal with invalid_args_text. No state is kept
 * between calls.
 */
#include "src/core/args.hpp"

#include <fmt/format.h>

namespace morva {
namespace {

// Integers pass as well as fractions, so 3 gives 3.0, while the string "3" is refused with the
// invalid-type text.
Expected<double, std::string> read_number(const json::Json& value) {
  if (!value.is_number()) return std::unexpected(json::invalid_type(value, "f64"));
  return value.get<double>();
}

}  // namespace

std::string_view to_string(ArgKind kind) {
  switch (kind) {
    case ArgKind::String: return "string";
    case ArgKind::OptionalString: return "optional string";
    case ArgKind::Bool: return "boolean";
    case ArgKind::OptionalBool: return "optional boolean";
    case ArgKind::U64: return "u64";
    case ArgKind::OptionalU64: return "optional u64";
    case ArgKind::U32: return "u32";
    case ArgKind::OptionalU32: return "optional u32";
    case ArgKind::OptionalNumber: return "optional number";
    case ArgKind::Enum: return "enum";
    case ArgKind::Object: return "object";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "?";
}

// A new optional kind must be listed here, or the default reports it as required.
bool is_optional(ArgKind kind) {
  switch (kind) {
    case ArgKind::OptionalString:
    case ArgKind::OptionalBool:
    case ArgKind::OptionalU64:
    case ArgKind::OptionalU32:
    case ArgKind::OptionalNumber: return true;
    default: return false;
  }
}

// A missing `token` of `end_operation` reads: invalid args `token` for command `end_operation`:
// command end_operation missing required key token.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// Three outcomes: an error for a byte payload, a null pointer for a missing key, else a pointer
// into the payload, which must not outlive it.
Expected<const json::Json*, std::string> lookup_arg(std::string_view command, std::string_view key,
                                                    const CommandPayload& payload) {
  const auto* object = std::get_if<json::Json>(&payload);
  if (!object) return std::unexpected(bytes_payload_text(command, key));
  return json::find(*object, key);
}

std::string unknown_variant_text(std::string_view given, const std::vector<std::string_view>& variants) {
  std::string list;
  for (std::string_view v : variants) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", v);
  }
  // A single accepted text drops "one of": `x` against `compact` alone ends in "expected
  // `compact`", against two texts in "expected one of `compact`, `expanded`".
  if (variants.size() == 1) return fmt::format("unknown variant `{}`, expected {}", given, list);
  return fmt::format("unknown variant `{}`, expected one of {}", given, list);
}

// The spec stores only a view of the key, here and in the builders below, so the key's characters
// must outlive the argument and any table row that copies its spec.
RequiredArg<std::string> string_arg(std::string_view key) {
  return {ArgSpec{key, ArgKind::String, {}, {}}, json::read_string};
}

// Uses the same reader as the required form; OptionalArg::extract handles a missing key and null
// before the reader runs.
OptionalArg<std::string> optional_string_arg(std::string_view key) {
  return {ArgSpec{key, ArgKind::OptionalString, {}, {}}, json::read_string};
}

RequiredArg<bool> bool_arg(std::string_view key) { return {ArgSpec{key, ArgKind::Bool, {}, {}}, json::read_bool}; }

OptionalArg<bool> optional_bool_arg(std::string_view key) {
  return {ArgSpec{key, ArgKind::OptionalBool, {}, {}}, json::read_bool};
}

RequiredArg<uint64_t> u64_arg(std::string_view key) { return {ArgSpec{key, ArgKind::U64, {}, {}}, json::read_u64}; }

OptionalArg<uint64_t> optional_u64_arg(std::string_view key) {
  return {ArgSpec{key, ArgKind::OptionalU64, {}, {}}, json::read_u64};
}

RequiredArg<uint32_t> u32_arg(std::string_view key) { return {ArgSpec{key, ArgKind::U32, {}, {}}, json::read_u32}; }

OptionalArg<uint32_t> optional_u32_arg(std::string_view key) {
  return {ArgSpec{key, ArgKind::OptionalU32, {}, {}}, json::read_u32};
}

OptionalArg<double> optional_number_arg(std::string_view key) {
  return {ArgSpec{key, ArgKind::OptionalNumber, {}, {}}, read_number};
}

}  // namespace morva
