#pragma once
// The argument of log_frontend_error: an error the interface caught.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/core/args.hpp"

namespace morva {

struct FrontendErrorPayload {
  std::string kind;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> component_stack;

  bool operator==(const FrontendErrorPayload&) const = default;
  static constexpr std::string_view record_name = "FrontendErrorPayload";
  static constexpr auto fields = std::tuple{
      json::field("kind", &FrontendErrorPayload::kind), json::field("message", &FrontendErrorPayload::message),
      json::nullable_field("stack", &FrontendErrorPayload::stack),
      json::nullable_field("componentStack", &FrontendErrorPayload::component_stack)};
};

// An object with `kind` and `message` (required strings) and `stack` and
// `componentStack` (strings; missing or null is absent); other keys are
// ignored. An array of exactly these four values in this order is read as
// well (a longer one is refused as having too many elements). No length
// limit applies to any field.
Expected<FrontendErrorPayload, std::string> frontend_error_payload_from_json(const json::Json& value);

// The argument `payload` of log_frontend_error.
RequiredArg<FrontendErrorPayload> frontend_error_payload_arg();

}  // namespace morva
