#pragma once
// What a message of the script bridge means for one window. The router reads
// the message, refuses the shell operations the window was not granted,
// answers the ones the shell answers itself (listening lives in the page),
// and hands everything else to its routes: command calls to the program,
// restarts to the program, the file dialog and the window's own operations
// to the window system. Answers leave as scripts through `send`.
//
// The router knows nothing of the window system: it runs on whatever thread
// delivers the page's messages, and `send` may be called from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "shell/bridge.hpp"

namespace morva::shell {

// Settles one call of the page: resolved with, or rejected with, the JSON
// value `json_text`. May be called from any thread, once.
using BridgeReply = std::function<void(bool resolved, std::string json_text)>;

struct BridgeRoutes {
  // A command call, with its payload read; `reply` answers it.
  std::function<void(BridgeMessage call, BridgeReply reply)> invoke;
  // "process:restart": none when the restart is under way, else the value
  // the call is rejected with.
  std::function<Expected<void, json::Json>()> restart;
  // "dialog:open": opens the file dialog with the page's options; the
  // chosen value arrives through `on_answer`. Fails with a text when the
  // dialog cannot be opened.
  std::function<Expected<void, std::string>(const json::Json& options,
                                            std::function<void(json::Json chosen)> on_answer)>
      open_dialog;
  // Every other granted operation, which acts on the window itself: the JSON
  // text of the answer, or the failure.
  std::function<Expected<std::string, std::string>(std::string_view operation)> window_operation;
};

class BridgeRouter {
 public:
  // `granted` are the shell operations the configuration grants the window
  // `window_label`; `send` runs a script in the window's page.
  BridgeRouter(std::string window_label, std::vector<std::string> granted, BridgeRoutes routes,
               std::function<void(std::string script)> send);

  // The document-start script of the window, offering its grants.
  std::string script() const { return bridge_script(granted_); }

  bool is_granted(std::string_view operation) const;

  // One message as the page sent it. A message that does not read is
  // refused with a warning and left unanswered: it names no call.
  void route(std::string_view text);

 private:
  void operation(const BridgeMessage& message);
  void answer(uint32_t callback, bool resolved, std::string json_text) const;

  std::string label_;
  std::vector<std::string> granted_;
  BridgeRoutes routes_;
  std::function<void(std::string)> send_;
};

}  // namespace morva::shell
