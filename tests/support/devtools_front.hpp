#pragma once
// Test support: the managed app's DevTools endpoint as the theme engine
// meets it, in front of a real Chromium. Chromium cannot serve app:// pages,
// so the front relays "/json/version" and "/json/list", rewriting each page
// url from http://127.0.0.1:<port>/ to app://-/ and each
// webSocketDebuggerUrl to itself, and pipes every WebSocket it is asked for
// through to Chromium. Hooks add targets to the list (raw JSON, repeated
// members and all), delay or drop answers, drop WebSocket connections, and
// play the app quitting (no one listens on the port) and coming back. It
// logs which targets were connected to.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morva::testing {

class DevToolsFront {
 public:
  // Listens at once on 127.0.0.1:`port` (0: a free one) in front of the
  // Chromium DevTools endpoint at `upstream`.
  explicit DevToolsFront(uint16_t upstream, uint16_t port = 0);
  ~DevToolsFront();
  DevToolsFront(const DevToolsFront&) = delete;
  DevToolsFront& operator=(const DevToolsFront&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:{port}/devtools/page/{id}".
  std::string ws_url(const std::string& id) const;
  // Another Chromium (after a restart).
  void set_upstream(uint16_t upstream);

  // Elements added to every "/json/list" answer, as JSON texts.
  void set_extra_targets(std::vector<std::string> elements);
  // Each list answer waits this long first.
  void set_list_delay(std::chrono::milliseconds delay);
  // The next `count` list requests are dropped without an answer.
  void drop_lists(size_t count);
  // WebSocket connections to these targets are dropped at once.
  void set_refused_targets(std::vector<std::string> ids);
  // The app quits: the port is closed, open pipes are cut. Back: it
  // listens on the same port again.
  void quit();
  void come_back();

  // The target ids of the WebSocket connections asked for, in order.
  std::vector<std::string> connections() const;
  size_t list_requests() const { return list_requests_; }

 private:
  void open_listener();
  void accept_loop();
  void serve(int client);
  void answer_json(int client, const std::string& path);
  void pipe(int client, const std::string& head, const std::string& target);

  uint16_t port_ = 0;
  std::atomic<uint16_t> upstream_;
  std::atomic<int> listener_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> quit_{false};
  std::atomic<size_t> list_requests_{0};
  std::atomic<uint64_t> generation_{0};

  mutable std::mutex mutex_;
  std::vector<std::string> extra_;
  std::chrono::milliseconds delay_{0};
  size_t drops_ = 0;
  std::vector<std::string> refused_;
  std::vector<std::string> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace morva::testing
