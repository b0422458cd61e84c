// The DevTools endpoint's WebSocket messages: replies, events and probe
// results as the session's reader reads them. A reply names a non-negative
// id; its outcome is the error text or the result; a value read as the probe
// record never came with the probe's members repeated.
#include <string>

#include "base/json.hpp"
#include "engines/theme/cdp/devtools_json.hpp"
#include "engines/theme/cdp/discovery.hpp"
#include "engines/theme/cdp/session.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(cdp_messages) {
  using morva::json::Json;
  const auto reply = morva_theme_engine::read_cdp_reply(data);
  if (!reply) return;
  // Only JSON objects with an id become replies.
  const auto lenient = morva::json::parse_with_repeats(
      data, [](std::span<const std::string>, std::string_view) { return morva::json::OnRepeat::LastWins; });
  FUZZ_CHECK(lenient.has_value() && lenient->is_object() && lenient->contains("id"));
  FUZZ_CHECK((*lenient)["id"].is_number_integer() && (*lenient)["id"].get<uint64_t>() == reply->id);
  if (!reply->outcome) {
    FUZZ_CHECK(!reply->outcome.error().empty());
    return;
  }
  FUZZ_CHECK(!lenient->contains("error"));
  // A value came from a reply whose evaluated value repeats none of the
  // probe's members.
  FUZZ_CHECK(
      morva_theme_engine::parse_devtools_json(data, {{"result", "result", "value"}, {"title", "href", "morva"}}));
  const auto value = morva_theme_engine::evaluation_value(*reply->outcome);
  if (!value) {
    FUZZ_CHECK(value.error().starts_with("renderer evaluation failed: "));
    return;
  }
  const auto probe = morva_theme_engine::probe_result_from_value(*value);
  if (probe) FUZZ_CHECK(value->is_object());
  // The command text reads back as the message it was made from.
  const std::string command = morva_theme_engine::cdp_command_text(reply->id, "Runtime.evaluate", *value);
  const auto back = morva::json::parse_with_repeats(
      command, [](std::span<const std::string>, std::string_view) { return morva::json::OnRepeat::LastWins; });
  FUZZ_CHECK(back.has_value() && (*back)["id"].get<uint64_t>() == reply->id && (*back)["params"] == *value);
}
