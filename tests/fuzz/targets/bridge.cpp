// The page's messages as the shell receives them, and the scripts that
// answer them.
#include "shell/bridge.hpp"
#include "base/json.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(bridge) {
  const auto message = morva::shell::parse_bridge_message(data);
  if (!message) return;
  FUZZ_CHECK(message->payload_error || !message->payload.is_discarded());
  const std::string payload = morva::json::compact(message->payload);
  (void)morva::shell::answer_script(message->callback, true, payload);
  (void)morva::shell::event_script(message->name, payload);
}
