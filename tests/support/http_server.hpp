#pragma once
// Test support: a small HTTP/1.1 server on 127.0.0.1 with a port of its own.
// Each route answers with a fixed response or a handler's; a response can
// also stall (send part of its body, or nothing at all, and then hold the
// connection) so that clients' time limits can be tested against a real
// peer. Every request is recorded. Each connection serves one request.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/a?b", or "http://host/a?b" through a proxy
  std::string path;    // the target without scheme, host and query: "/a"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, or "" when it was not sent.
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  unsigned status = 200;
  std::string body;
  // Sent as they are; Content-Length and Connection are added unless given.
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the head and only this many bytes of the body, then hold the
  // connection open without a further byte until the server stops.
  std::optional<size_t> stall_after;
  // Read the request and never answer.
  bool no_answer = false;

  static HttpResponse text(std::string body, unsigned status = 200) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
  }
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  // Listens at once; stops (dropping open connections) when destroyed.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  // base_url() followed by `path` ("/x").
  std::string url(std::string_view path) const;

  // Requests whose path is `path` get this answer (a later route for the
  // same path replaces the earlier one). Unknown paths get 404.
  void route(std::string path, HttpResponse response);
  void route(std::string path, HttpHandler handler);

  std::vector<HttpRequest> requests() const;
  // How many requests asked for `path`.
  size_t hits(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morva::testing
