#pragma once
// The time limits of the conversation with the managed app's DevTools
// endpoint, in one record that tests shrink; the defaults are the product's.
#include <chrono>
#include <cstdint>

namespace morva_theme_engine {

// The port the managed app is started with and every caller passes.
inline constexpr uint16_t kDevToolsPort = 9345;

struct CdpTimings {
  // "/json/version", the endpoint's readiness test.
  std::chrono::milliseconds version{1200};
  // "/json/list".
  std::chrono::milliseconds target_list{2000};
  // A session's TCP connection and WebSocket opening handshake together.
  std::chrono::milliseconds ws_open{5000};
  // Each DevTools command, from its queueing to its reply.
  std::chrono::milliseconds command{15000};
  // Between two passes of renderer discovery.
  std::chrono::milliseconds discovery_pause{350};
};

}  // namespace morva_theme_engine
