#pragma once
// Test support: the loopback web server of the tests. It listens on
// 127.0.0.1 twice, with HTTPS (a certificate authority and a server
// certificate made with OpenSSL when it starts) and with plain HTTP, and
// answers each path with a resource that can misbehave the ways real
// servers do: ignore byte ranges, trickle, stall after some bytes, never
// end, never answer, redirect elsewhere. Every request is recorded.
//
// It can also stand in for a plain-HTTP proxy: a request whose target is a
// whole address ("http://host/a?b", as clients send it to a proxy) is routed
// by that address's path and answered by this server's own routes; nothing
// is forwarded. LoopbackRequest::target keeps the address as sent.
//
// The certificate names 127.0.0.1, localhost and LoopbackServer::kHost.
// Clients that must reach the server under a public-looking name (the
// manager's URL guard rightly refuses loopback addresses) get the name
// mapping and the certificate authority from CurlTestConfig. A server may
// also stand in for services whose names a program has built in (the code
// host's): it is then named for them too, and CurlTestConfig sends their
// HTTPS port to it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/types.h>

#include "tests/support/scratch.hpp"

namespace morva::testing {

struct LoopbackRequest {
  std::string method;
  std::string target;                          // as sent: "/a?b", or "http://host/a?b" through a proxy
  std::string path;                            // the target without scheme, host and query: "/a"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool tls = false;

  // The header's value, or "" when it was not sent.
  std::string header(std::string_view name) const;
};

// How one request is answered. The body is `body`, or the bytes of `file`
// read while they are sent (for large packages).
struct LoopbackResource {
  unsigned status = 200;
  std::string body;
  std::optional<std::filesystem::path> file;
  // Sent as they are; the server adds Content-Length (or Transfer-Encoding),
  // Content-Range and Connection itself.
  std::vector<std::pair<std::string, std::string>> headers;
  // "Range: bytes=N-" gets 206 and the bytes from N (416 past the end);
  // false: the range is ignored and the whole body comes with 200.
  bool ranges = true;
  // The body in chunks, without Content-Length.
  bool chunked = false;
  // A chunked body that never ends (until the client leaves).
  bool endless = false;
  // Send this many body bytes, then hold the connection open and silent.
  std::optional<uint64_t> stall_after;
  // With stall_after: release_held() has the rest of the body sent, rather
  // than the connection closed.
  bool resume_on_release = false;
  // Send at about this rate.
  std::optional<uint64_t> bytes_per_second;
  // Read the request and never answer.
  bool silent = false;

  static LoopbackResource bytes(std::string body, unsigned status = 200);
  static LoopbackResource from_file(std::filesystem::path file);
  static LoopbackResource not_found();
  static LoopbackResource redirect(std::string location, unsigned status = 302);
  static LoopbackResource endless_chunks();
  static LoopbackResource silence();
};

using LoopbackHandler = std::function<LoopbackResource(const LoopbackRequest&)>;

class LoopbackServer {
 public:
  // The public-looking name under which clients configured by
  // CurlTestConfig reach the server.
  static constexpr std::string_view kHost = "downloads.morva.test";

  // Listens at once; the certificate authority is written into `folder`.
  // `stands_in_for` are further host names its certificate carries. Stops
  // (dropping open connections) when destroyed.
  explicit LoopbackServer(const std::filesystem::path& folder, std::vector<std::string> stands_in_for = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t https_port() const;
  uint16_t http_port() const;
  // "https://127.0.0.1:<port>/path" and "http://127.0.0.1:<port>/path".
  std::string https_url(std::string_view path) const;
  std::string http_url(std::string_view path) const;
  // The same under kHost.
  std::string named_https_url(std::string_view path) const;
  std::string named_http_url(std::string_view path) const;
  // The PEM file of the certificate authority that signed the server.
  const std::filesystem::path& ca_file() const;
  // The further host names of the constructor.
  const std::vector<std::string>& stands_in_for() const;

  // Requests for `path` get this answer; a list gives one answer per
  // request in turn, the last one repeating. Unknown paths get 404.
  void route(std::string path, LoopbackResource resource);
  void route(std::string path, std::vector<LoopbackResource> in_turn);
  void route(std::string path, LoopbackHandler handler);

  std::vector<LoopbackRequest> requests() const;
  size_t hits(std::string_view path) const;

  // How many connections a stall or silence holds now.
  size_t held() const;
  // Closes every connection held by a stall or by silence; a stall that
  // resumes on release sends the rest of its body instead.
  void release_held();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes a certificate authority (written to `ca_file` as PEM) and a server
// certificate it signs for `subject_alt_names` ("DNS:a,IP:127.0.0.1"), and
// installs that certificate and its key into `server_context`.
void install_test_certificates(SSL_CTX* server_context, const std::filesystem::path& ca_file,
                               const std::string& subject_alt_names);

// A test-only curl configuration: CURL_HOME names a folder whose .curlrc
// resolves LoopbackServer::kHost to 127.0.0.1 for both ports, connects to
// the server's HTTPS port for port 443 of each name it stands in for, and
// trusts the server's certificate authority; CURL_CA_BUNDLE names that
// authority too.
// The environment comes back when it is destroyed.
// Given several servers, it serves each of them the same way (the names
// they stand in for must differ), and CURL_CA_BUNDLE names one bundle of
// all their authorities.
class CurlTestConfig {
 public:
  CurlTestConfig(const LoopbackServer& server, const std::filesystem::path& folder);
  CurlTestConfig(const std::vector<const LoopbackServer*>& servers, const std::filesystem::path& folder);
  const std::filesystem::path& curl_home() const { return home_; }

 private:
  std::filesystem::path home_;
  EnvOverride env_;
};

}  // namespace morva::testing
