/*
 * Takes each message the page posts, passes it to the matching route and sends the outcome back as
 * a script. Commands and the file dialog may answer later through a callback, while the other
 * operations are answered before route returns. The callbacks hold a pointer to the router, so it
 * must outlive every call still open.
 */
#include "shell/bridge_router.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/log_targets.hpp"

namespace morva::shell {
namespace {

// Plain error texts must become JSON strings before answer, which expects JSON text.
std::string text_value(std::string text) { return json::compact(json::Json(std::move(text))); }

}  // namespace

BridgeRouter::BridgeRouter(std::string window_label, std::vector<std::string> granted, BridgeRoutes routes,
                           std::function<void(std::string script)> send)
    : label_(std::move(window_label)),
      granted_(std::move(granted)),
      routes_(std::move(routes)),
      send_(std::move(send)) {}

bool BridgeRouter::is_granted(std::string_view operation) const {
  return std::ranges::find(granted_, operation) != granted_.end();
}

void BridgeRouter::answer(uint32_t callback, bool resolved, std::string json_text) const {
  send_(answer_script(callback, resolved, json_text));
}

void BridgeRouter::route(std::string_view text) {
  auto message = parse_bridge_message(text);
  // Without a readable message there is no callback id to answer, so the refusal is only logged.
  if (!message) {
    LOG_WARN(kWebViewLogTarget, "bridge message refused: {}", message.error());
    return;
  }
  // Copied out because the message is moved into the invoke route, while the answer still needs
  // the id.
  const uint32_t callback = message->callback;
  if (message->payload_error) {
    LOG_WARN(kWebViewLogTarget, "bridge payload refused name={}: {}", message->name, *message->payload_error);
    answer(callback, false,
           text_value(fmt::format("invalid payload for `{}`: {}", message->name, *message->payload_error)));
    return;
  }
  if (message->kind == BridgeMessage::Kind::Operation) return operation(*message);
  routes_.invoke(std::move(*message), [this, callback](bool resolved, std::string json_text) {
    answer(callback, resolved, std::move(json_text));
  });
}

void BridgeRouter::operation(const BridgeMessage& message) {
  const uint32_t callback = message.callback;
  // The page's script already leaves out operations that were not granted; this check holds for
  // messages posted to the handler directly.
  if (!is_granted(message.name)) {
    LOG_WARN(kWebViewLogTarget, "shell operation refused op={} window={}", message.name, label_);
    answer(callback, false, text_value(fmt::format("{} is not allowed in this window", message.name)));
    return;
  }
  if (message.name == "process:restart") {
    if (auto restarted = routes_.restart(); !restarted) {
      // This error is already a JSON value, unlike the plain texts of the other routes, so it is
      // not wrapped by text_value.
      answer(callback, false, json::compact(restarted.error()));
      return;
    }
    answer(callback, true, "null");
    return;
  }
  if (message.name == "dialog:open") {
    // The choice is answered from the callback; only a dialog that could not be opened is answered
    // here.
    auto opened = routes_.open_dialog(
        message.payload, [this, callback](json::Json chosen) { answer(callback, true, json::compact(chosen)); });
    if (!opened) answer(callback, false, text_value(std::move(opened.error())));
    return;
  }
  if (message.name == "event:listen" || message.name == "event:unlisten") {
    answer(callback, true, "null");  // listeners live in the page
    return;
  }
  // All other granted names end here. A result is already JSON text and passes through unchanged,
  // whereas an error is plain text and is wrapped.
  auto result = routes_.window_operation(message.name);
  if (result)
    answer(callback, true, std::move(*result));
  else
    answer(callback, false, text_value(std::move(result.error())));
}

}  // namespace morva::shell
