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
  // From a connection's accept to the end of its request head (CR LF CR LF),
  // however the client paces its bytes.
  std::chrono::milliseconds head{std::chrono::seconds(10)};
  // Connections open at once, from their accept to their close, tunnels
  // included. Each holds one descriptor, a tunnel a second one to the
  // endpoint: the proxy holds at most twice this many (and its listener),
  // far below a process's usual 1024. At the limit the connection that has
  // been reading its head the longest makes room for a new one; when none
  // is reading, the new one is turned away.
  size_t connections = 256;
  // Tunnels being opened at once (connect, TLS, WebSocket, "ready"); a
  // CONNECT past it is turned away, so that its client goes direct.
  size_t opening = 16;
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
