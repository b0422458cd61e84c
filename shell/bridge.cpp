/*
 * Builds the scripts that run in the page and reads the messages the page posts back. The
 * installed script keeps a promise for each call under its callback id and posts the call as JSON;
 * parse_bridge_message reads that text, and answer_script later settles the promise by the same
 * id. Events take the other way only, through event_script to the listeners kept in the page. The
 * field names, the kinds and the names __answer and __emit appear both in the script and in the
 * C++ code, so they must change together.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"

namespace morva::shell {
namespace {

// The script, with GRANTED_OPERATIONS replaced by a JSON array of texts.
// It keeps its own references to the message handler and to JSON, so a page
// that replaces window.webkit or JSON later cannot redirect the bridge.
constexpr std::string_view kBridgeTemplate = R"js((function () {
  "use strict";
  if (window.__JXO_INTERNALS__) return;
  const handler = window.webkit.messageHandlers.jxo;
  const postMessage = handler.postMessage;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const granted = new Set(GRANTED_OPERATIONS);
  const pending = new Map();
  const listeners = new Map();
  // Each document numbers its calls from a random start, so an answer to a
  // call of an earlier document cannot settle one of this document.
  let nextCallId = (crypto.getRandomValues(new Uint32Array(1))[0] >>> 2) + 1;
  let nextListenerId = 1;

  function call(kind, name, args) {
    return new Promise(function (resolve, reject) {
      const callback = nextCallId++;
      const error = nextCallId++;
      pending.set(callback, { resolve: resolve, reject: reject });
      try {
        // The payload travels as text of its own: a payload the back end
        // cannot read is still answered.
        postMessage.call(handler, stringify({
          kind: kind, name: name, callback: callback, error: error,
          payload: stringify(args === undefined ? {} : args)
        }));
      } catch (failure) {
        pending.delete(callback);
        reject(String(failure));
      }
    });
  }

  function operation(name) {
    if (!granted.has(name)) return undefined;
    return function (args) { return call("op", name, args); };
  }

  function readJson(text) {
    try { return parse(text); } catch (failure) { return text; }
  }

  const internals = {
    invoke: function (command, args) { return call("invoke", String(command), args); },
    window: Object.freeze({
      close: operation("window:close"),
      minimize: operation("window:minimize"),
      toggleMaximize: operation("window:toggle_maximize"),
      startDragging: operation("window:start_dragging"),
      scaleFactor: operation("window:scale_factor")
    }),
    process: Object.freeze({ restart: operation("process:restart") }),
    dialog: Object.freeze({ open: operation("dialog:open") }),
    webview: Object.freeze({ toggleDevtools: operation("webview:internal_toggle_devtools") }),
    __answer: function (callback, resolved, text) {
      const entry = pending.get(callback);
      if (!entry) return;
      pending.delete(callback);
      const value = readJson(text);
      if (resolved) entry.resolve(value); else entry.reject(value);
    },
    __emit: function (event, text) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      const payload = readJson(text);
      for (const [id, listener] of Array.from(forEvent.entries())) {
        try { listener({ event: event, id: id, payload: payload }); }
        catch (failure) { setTimeout(function () { throw failure; }); }
      }
    }
  };
  if (granted.has("event:listen")) {
    internals.listen = function (event, listener) {
      if (typeof listener !== "function") return Promise.reject("listener must be a function");
      const id = nextListenerId++;
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, listener);
      return Promise.resolve(id);
    };
  }
  if (granted.has("event:unlisten")) {
    internals.unlisten = function (event, id) {
      const forEvent = listeners.get(String(event));
      if (forEvent) forEvent.delete(id);
      return Promise.resolve(null);
    };
  }
  Object.defineProperty(window, "__JXO_INTERNALS__", {
    value: Object.freeze(internals), writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(Navigator.prototype, "platform", {
    get: function () { return "Win32"; }, configurable: true
  });
})();
)js";

// bridge_script replaces the first occurrence only, so this word must not appear earlier in the
// template, not even in one of its comments. Were it missing altogether, find would return npos
// and replace would throw std::out_of_range.
constexpr std::string_view kPlaceholder = "GRANTED_OPERATIONS";

// The two texts are the kinds that the script's call function is given: "invoke" for commands,
// "op" for shell operations.
Expected<BridgeMessage::Kind, std::string> read_kind(const json::Json& value) {
  const std::string text = TRY(json::read_string(value));
  if (text == "invoke") return BridgeMessage::Kind::Invoke;
  if (text == "op") return BridgeMessage::Kind::Operation;
  return std::unexpected(json::unknown_variant(text, {"invoke", "op"}));
}

// A JSON string literal, which is also a JavaScript string literal.
std::string quoted(std::string_view text) { return json::compact(json::Json(std::string(text))); }

}  // namespace

// A grant of "window:close" alone turns the placeholder into ["window:close"]: close then becomes
// a function, the other operations are undefined, and listen and unlisten do not exist. An empty
// list gives [], which leaves invoke. Running the script again in the same document does nothing,
// so pending calls and listeners are kept.
std::string bridge_script(std::span<const std::string> granted_operations) {
  json::Json list = json::Json::array();
  for (const std::string& op : granted_operations) list.push_back(op);
  std::string script(kBridgeTemplate);
  script.replace(script.find(kPlaceholder), kPlaceholder.size(), json::compact(list));
  return script;
}

// Separates two failures. When the message itself is wrong the function fails, as there may be no
// callback id to answer. When only the payload does not parse, the message is returned with
// payload_error set, so that the caller can still reject the right promise.
Expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  const json::Json value = TRY(json::parse(text));
  const json::Json* object = TRY(json::expect_object(value, "a bridge message"));
  BridgeMessage message;
  message.kind = TRY(json::required(*object, "kind", read_kind));
  message.name = TRY(json::required(*object, "name", json::read_string));
  // The script starts at (random >>> 2) + 1, at most 2^30, and uses two ids for each call, which
  // leaves about 1.6 billion calls in a document before an id outgrows 32 bits.
  message.callback = TRY(json::required(*object, "callback", json::read_u32));
  message.error = TRY(json::required(*object, "error", json::read_u32));
  const std::optional<std::string> payload = TRY(json::nullable(*object, "payload", json::read_string));
  // The payload was turned into text before the message around it was, so it is parsed a second
  // time here: the text {"a":1} becomes an object. Without a payload text the default, an empty
  // object, stays.
  if (payload) {
    auto value = json::parse(*payload);
    if (value)
      message.payload = std::move(*value);
    else
      message.payload_error = std::move(value.error());
  }
  return message;
}

// The JSON goes in as a string literal that the page parses, so quotes inside it are escaped.
// Callback 7 resolved with null gives __answer(7, true, "null"). The page drops a promise from its
// table at the first answer, so a second answer to the same id, or one to an unknown id, has no
// effect.
std::string answer_script(uint32_t callback, bool resolved, std::string_view json_text) {
  return fmt::format("window.__JXO_INTERNALS__.__answer({}, {}, {});", callback, resolved ? "true" : "false",
                     quoted(json_text));
}

// An event without listeners is dropped by the page. The page goes through a copy of the listener
// list, so a listener may remove itself while it runs, and one that throws does not keep the
// others from being called.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__JXO_INTERNALS__.__emit({}, {});", quoted(event), quoted(payload_json));
}

}  // namespace morva::shell
