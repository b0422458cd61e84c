#pragma once
// The script bridge between the page and the program. A script installed at
// the start of every document defines `window.__JXO_INTERNALS__`:
//
//   invoke(command, args)      a promise of the command's answer
//   listen(event, handler)     a promise of the listener's id; the handler
//                              gets {event, id, payload}
//   unlisten(event, id)
//   window.close() .minimize() .toggleMaximize() .startDragging() .scaleFactor()
//   process.restart()   dialog.open(options)   webview.toggleDevtools()
//
// The shell operations exist only when the configuration grants them to the
// window. Calls travel as JSON text through the web view's script message
// handler "jxo"; answers and events come back as small scripts run in the
// page. The bridge also presents the page with the platform strings of the
// Windows build.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace morva::shell {

inline constexpr std::string_view kBridgeHandlerName = "jxo";

// What the page reports as its browser: a Windows desktop browser.
inline constexpr std::string_view kWindowsUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

// The document-start script for a window granted `granted_operations`
// ("window:close", "event:listen", …).
std::string bridge_script(std::span<const std::string> granted_operations);

struct BridgeMessage {
  enum class Kind { Invoke, Operation };
  Kind kind = Kind::Invoke;
  std::string name;  // the command, or the shell operation
  uint32_t callback = 0;
  uint32_t error = 0;
  json::Json payload = json::Json::object();
  // Why the payload text did not read; the call is then answered with it.
  std::optional<std::string> payload_error;
};

// Reads one message of the page: its payload is JSON text of its own.
// Fails with a text naming what is wrong with the message itself.
Expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// The script that settles the page's pending call `callback`: resolved with,
// or rejected with, the JSON value `json_text`.
std::string answer_script(uint32_t callback, bool resolved, std::string_view json_text);

// The script that hands an event with the JSON payload `payload_json` to the
// page's listeners of `event`.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace morva::shell
