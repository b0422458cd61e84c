#pragma once
// What the interface-language proxy is built from: where it listens, the one
// host it tunnels, the tunnel endpoint it carries that host's connections
// to, whom it trusts there, and its limits. The composition root builds the
// production record; tests build their own with ephemeral ports, their own
// endpoint and certificate authority, and short limits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morva_win_engine {

inline constexpr std::string_view kI18nProxyLogTarget = "morva_win_engine::i18n_proxy";
inline constexpr std::string_view kI18nProxyThreadName = "ilvo-i18n-proxy";
inline constexpr uint16_t kI18nProxyPort = 19443;
// The managed app's maker host whose connections go through the tunnel; in
// lower case, as the PAC script and the CONNECT test compare it.
inline constexpr std::string_view kI18nTunnelledHost = "lang.tavren.qx";
inline constexpr uint16_t kI18nEndpointPort = 443;
inline constexpr std::string_view kI18nEndpointPath = "/i18n-tunnel";

struct I18nTunnelLimits {
  // TCP connect, TLS handshake and WebSocket opening handshake together.
  std::chrono::milliseconds connect{std::chrono::seconds(300)};
  // From the opening handshake to the endpoint's "ready".
  std::chrono::milliseconds ready{std::chrono::seconds(10)};
  // The relay, from its start, whatever the traffic.
  std::chrono::milliseconds lifetime{std::chrono::seconds(300)};
  // Bytes carried per direction; the chunk that would pass it is dropped.
  uint64_t volume = 16 * 1024 * 1024;
};

struct I18nProxyConfig {
  // Where the listener binds on 127.0.0.1; 0 takes a free port.
  uint16_t listen_port = kI18nProxyPort;
  // The port the PAC script names.
  uint16_t pac_port = kI18nProxyPort;
  std::string tunnelled_host{kI18nTunnelledHost};
  // The tunnel endpoint: "wss://{endpoint_host}:{endpoint_port}{endpoint_path}".
  std::string endpoint_host;
  uint16_t endpoint_port = kI18nEndpointPort;
  std::string endpoint_path{kI18nEndpointPath};
  // The certificate authorities (a PEM file) the endpoint must chain to;
  // none: the system's default roots.
  std::optional<std::filesystem::path> trust_file;
  I18nTunnelLimits limits;
  // Test seam: the runtime refuses to adopt the listener.
  bool refuse_adoption = false;
};

}  // namespace morva_win_engine
