// The command-specific argument readers of the command table over a call
// payload from the page: the records and enumerations that some commands
// take beside the plain texts, flags and numbers.
#include <string>

#include "base/json.hpp"
#include "src/commands/ancillary.hpp"
#include "src/commands/frontend_error_payload.hpp"
#include "src/commands/historical.hpp"
#include "src/commands/mac.hpp"
#include "src/commands/operations.hpp"
#include "src/commands/settings.hpp"
#include "src/commands/win.hpp"
#include "src/commands/window.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using morva::json::Json;

constexpr std::string_view kCommand = "fuzz_command";

// Reads the argument; a refusal is the one text of every refusal, and a
// value read is read again the same from what its writer makes of it.
template <class Arg, class Write>
void check(const Arg& arg, const Json& payload, Write write) {
  const auto value = arg.extract(kCommand, payload);
  if (!value) {
    FUZZ_CHECK(value.error().starts_with("invalid args `" + std::string(arg.spec.key) + "` for command `" +
                                         std::string(kCommand) + "`: "));
    return;
  }
  Json again = payload;
  again[std::string(arg.spec.key)] = write(*value);
  const auto reread = arg.extract(kCommand, again);
  FUZZ_CHECK(reread && *reread == *value);
}

template <class T>
Json as_record(const T& value) {
  return morva::json::to_json(value);
}

template <class E>
Json as_text(const E& value) {
  return std::string(morva::to_string(value));
}

Json frontend_error(const morva::FrontendErrorPayload& error) {
  Json out = {{"kind", error.kind}, {"message", error.message}, {"stack", nullptr}, {"componentStack", nullptr}};
  if (error.stack) out["stack"] = *error.stack;
  if (error.component_stack) out["componentStack"] = *error.component_stack;
  return out;
}

}  // namespace

MORVA_FUZZ_TARGET(command_args) {
  const auto document = morva::json::parse(data);
  if (!document) return;
  const Json& payload = *document;
  check(morva::frontend_error_payload_arg(), payload, frontend_error);
  check(morva::window_mode_arg(), payload, as_text<morva::WindowMode>);
  check(morva::settings_arg(), payload, as_record<morva::AppSettings>);
  check(morva::operation_kind_arg(), payload, as_text<morva::OperationKind>);
  check(morva::resume_kind_arg(), payload, as_text<morva::OperationResumeKind>);
  check(morva::win_perform_expectation_arg(), payload, as_record<morva::WinPerformExpectation>);
  check(morva::historical_expectation_arg(), payload, as_record<morva::HistoricalWinExpectation>);
  check(morva::mac_perform_resume_expectation_arg(), payload, as_record<morva::MacPerformResumeExpectation>);
  check(morva::ancillary_request_arg(), payload, as_record<morva::AncillaryRetryRequest>);
}
