#include "src/commands/frontend_error_payload.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"

namespace morva {
namespace {

constexpr size_t kFieldCount = 4;

Expected<std::optional<std::string>, std::string> read_optional_string(const json::Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The array form: the four fields in order, every one of them present.
Expected<FrontendErrorPayload, std::string> from_array(const json::Json& value) {
  if (value.size() < kFieldCount)
    return std::unexpected(
        fmt::format("invalid length {}, expected struct FrontendErrorPayload with 4 elements", value.size()));
  if (value.size() > kFieldCount)
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  FrontendErrorPayload out;
  out.kind = TRY(json::read_string(value[0]));
  out.message = TRY(json::read_string(value[1]));
  out.stack = TRY(read_optional_string(value[2]));
  out.component_stack = TRY(read_optional_string(value[3]));
  return out;
}

}  // namespace

Expected<FrontendErrorPayload, std::string> frontend_error_payload_from_json(const json::Json& value) {
  if (value.is_array()) return from_array(value);
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct FrontendErrorPayload"));
  FrontendErrorPayload out;
  out.kind = TRY(json::required(value, "kind", json::read_string));
  out.message = TRY(json::required(value, "message", json::read_string));
  out.stack = TRY(json::nullable(value, "stack", json::read_string));
  out.component_stack = TRY(json::nullable(value, "componentStack", json::read_string));
  return out;
}

RequiredArg<FrontendErrorPayload> frontend_error_payload_arg() {
  return object_arg<FrontendErrorPayload>("payload", "FrontendErrorPayload", frontend_error_payload_from_json);
}

}  // namespace morva
