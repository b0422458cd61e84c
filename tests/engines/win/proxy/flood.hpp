#pragma once
// Clients that hold connections to the proxy and never finish a request
// head, as any local process could: silent ones, and trickling ones that
// send one byte of a head at a time ("GET /proxy.pac HTTP/1.1", never its
// end). The trickle runs on a thread of its own until the flood goes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/engines/win/proxy/raw_client.hpp"

namespace morva_win_engine::testing {

class Flood {
 public:
  // Connects `silent` clients, then `trickling` ones, one after another;
  // `between(n)` runs after every hundredth connection.
  Flood(uint16_t port, size_t silent, size_t trickling, std::chrono::milliseconds pace,
        const std::function<void(size_t)>& between = {})
      : pace_(pace) {
    for (size_t i = 0; i < silent + trickling; ++i) {
      (i < silent ? silent_ : trickling_).push_back(std::make_unique<RawClient>(port));
      if (between && (i + 1) % 100 == 0) between(i + 1);
    }
    trickler_ = std::thread([this] {
      constexpr std::string_view kHead = "GET /proxy.pac HTTP/1.1";
      for (size_t sent = 0; !stop_; ++sent) {
        const std::string_view byte = kHead.substr(sent % kHead.size(), 1);
        for (auto& client : trickling_) client->try_send(byte);
        const auto until = std::chrono::steady_clock::now() + pace_;
        while (!stop_ && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~Flood() {
    stop_ = true;
    trickler_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  size_t size() const { return silent_.size() + trickling_.size(); }

  // How many of the silent and of the trickling clients the proxy has
  // ended, without a reply, each seen within `patience`.
  struct Ended {
    size_t silent = 0;
    size_t trickling = 0;
  };
  Ended ended_without_reply(std::chrono::milliseconds patience) {
    Ended ended;
    for (auto& client : silent_) ended.silent += client->ended_without_reply(patience);
    for (auto& client : trickling_) ended.trickling += client->ended_without_reply(patience);
    return ended;
  }

 private:
  std::chrono::milliseconds pace_;
  std::vector<std::unique_ptr<RawClient>> silent_, trickling_;
  std::atomic<bool> stop_{false};
  std::thread trickler_;
};

}  // namespace morva_win_engine::testing
