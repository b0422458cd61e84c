#pragma once
// Test support: a stand-in for the language tunnel's endpoint, a WebSocket
// server over TLS on 127.0.0.1 (its certificate from the loopback server's
// maker). After the upgrade it greets with "ready" and then, by its mode,
// relays the binary messages to a TCP port and back, echoes them, swallows
// them, sends its own, or misbehaves: stays silent, greets wrongly or late,
// closes in the middle, sends noise between the data. It records each
// upgrade request and every close frame it receives.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morva::testing {

enum class EndpointMode {
  Relay,          // binary messages to relay_port and back
  Echo,           // each binary message back
  Sink,           // reads and counts, sends nothing
  Source,         // sends source_bytes in 16 KiB binary messages, then waits
  Silent,         // upgrades and never sends anything
  CloseMidRelay,  // echoes the first message, then sends a close frame
  Noise,          // echoes, with a text, a ping and a pong before each answer
};

// What the endpoint sends first after the upgrade.
struct EndpointGreeting {
  enum class Kind { Text, Binary, Ping, Close, Nothing } kind = Kind::Text;
  std::string payload = "ready";
  std::chrono::milliseconds delay{0};
};

struct EndpointOptions {
  EndpointMode mode = EndpointMode::Echo;
  EndpointGreeting greeting;
  uint16_t relay_port = 0;
  uint64_t source_bytes = 0;
  // Names on the server certificate.
  std::string subject_alt_names = "DNS:localhost,IP:127.0.0.1";
  // Accepts TCP connections but never answers the TLS handshake.
  bool mute = false;
  // false: its port is taken but refuses connections until start_listening().
  bool listening = true;
};

struct EndpointUpgrade {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

class TunnelEndpoint {
 public:
  // Listens at once; the certificate authority goes into `folder`.
  TunnelEndpoint(const std::filesystem::path& folder, EndpointOptions options);
  ~TunnelEndpoint();
  TunnelEndpoint(const TunnelEndpoint&) = delete;
  TunnelEndpoint& operator=(const TunnelEndpoint&) = delete;

  uint16_t port() const;
  // Begins to take connections on its port (for an endpoint made not
  // listening); returns once it does.
  void start_listening();
  const std::filesystem::path& ca_file() const;

  std::vector<EndpointUpgrade> upgrades() const;
  size_t close_frames() const;
  // The payload bytes of the binary messages received, over all connections.
  std::string received() const;
  uint64_t received_count() const;
  // Connections that have ended.
  size_t ended() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morva::testing
