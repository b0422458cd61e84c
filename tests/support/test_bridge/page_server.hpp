#pragma once
// The browser side of the test bridge: one loopback HTTP server that serves
// the interface through the shell's asset server (with its content security
// policy) and, on the same origin, the WebSocket of the page.
//
// The page speaks through the init script (init_script()), which a browser
// runs at the start of every document of this origin before any page
// script. It gives the page what the web view of the desktop shell gives
// it: the script message handler "jxo" (its messages travel over the
// WebSocket) and, in it, the shell's own bridge script unchanged. The
// program's answers, events and the readiness object are the shell's own
// scripts; each is served once as a script file of this origin, which the
// page runs in arrival order (the page's policy allows scripts of its own
// origin and nothing evaluated from text).
//
// Only the newest document counts as the window's page, as in a web view:
// it announces its start and the end of its load, and only its messages
// reach the handlers. Events sent while it loads wait until it has loaded.
// Everything runs on the server's one thread; the calls below may come from
// any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/asset_server.hpp"

namespace morva::testing {

enum class PageLoad { Started, Finished };

struct PageHandlers {
  std::function<void(PageLoad)> page_load;
  // One message of the page's script message handler, as the page sent it.
  std::function<void(std::string message)> bridge_message;
};

class PageServer {
 public:
  // Listens on 127.0.0.1 at an ephemeral port and serves at once; the
  // handlers run on the server's thread. `bridge_script` is the shell's
  // document-start script.
  PageServer(const shell::AssetServer& assets, std::string bridge_script, PageHandlers handlers);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The script a browser runs at the start of every document.
  std::string init_script() const;

  // Runs a script in the current page at once (dropped when there is none).
  void run_script(std::string script);
  // An event's script: waits while the page loads.
  void emit_script(std::string script);

  // Runs `job` on the server's thread and returns when it has run.
  void run_on_server(std::function<void()> job);
  // Runs `job` on the server's thread after what it is doing now.
  void defer(std::function<void()> job);

  // Closes every connection and ends the server's thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morva::testing
