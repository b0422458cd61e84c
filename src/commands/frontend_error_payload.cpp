/*
 * Reads the interface's error payload from JSON, as an object or an array, and offers the same
 * parser as the command argument "payload".
 */
#include "src/commands/frontend_error_payload.hpp"

#include "base/expected.hpp"

namespace morva {

Expected<FrontendErrorPayload, std::string> frontend_error_payload_from_json(const json::Json& value) {
  return json::from_json_or_array<FrontendErrorPayload>(value, json::ArrayLength::ExactOrFewer);
}

RequiredArg<FrontendErrorPayload> frontend_error_payload_arg() {
  return object_arg<FrontendErrorPayload>("payload", "FrontendErrorPayload", frontend_error_payload_from_json);
}

}  // namespace morva
