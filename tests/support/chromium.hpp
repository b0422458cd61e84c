#pragma once
// Test support: Debian's headless Chromium (or the one MORVA_CHROMIUM names)
// as the DevTools peer. It starts with its own profile and a DevTools port
// of its own choosing (read from DevToolsActivePort), in a process group of
// its own that dies with the test, and is killed, reaped and its profile
// removed when the harness goes. A start that fails throws with Chromium's
// output, which fails the test.
//
// A harness connection to the browser's own endpoint opens, reloads and
// closes windows and evaluates in them, as a person using the app would.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace morva::testing {

class Chromium {
 public:
  // Starts at once; the profile and the log lie in `folder`.
  explicit Chromium(std::filesystem::path folder);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // The DevTools port of the running browser.
  uint16_t port() const { return port_; }
  // Kills the whole group (the app quitting), and starts it again on the
  // same profile, on a new port.
  void kill();
  void restart();
  bool running() const { return pid_ > 0; }
  // What it printed so far.
  std::string output() const;

  // A new window (a page target) showing `url`; its target id.
  std::string open_window(const std::string& url);
  void close_window(const std::string& target_id);
  // Reloads the page and returns once its load event has fired.
  void reload(const std::string& target_id);
  // The expression's value in the page (returnByValue, promises awaited);
  // throws on an exception in the page.
  json::Json evaluate(const std::string& target_id, const std::string& expression);

 private:
  struct Connection;
  void start();
  Connection& browser();
  std::string session_for(const std::string& target_id);

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::unique_ptr<Connection> browser_;
  std::vector<std::pair<std::string, std::string>> sessions_;  // target id, session id
};

}  // namespace morva::testing
