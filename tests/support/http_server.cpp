/*
 * Serves prepared HTTP answers to tests from one background thread that runs an io_context. The
 * constructor starts the accept loop, which hands a connection to a coroutine of its own; that
 * coroutine reads a request, records it, looks up its path and writes what the handler returned.
 * The route table and the request log are shared between the test's thread and the server's, so
 * both are used under one mutex. Handlers run on the server's thread, so one that blocks holds up
 * the other connections.
 */
#include "tests/support/http_server.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "base/text.hpp"

namespace morva::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// "/a" from "/a?b" and from "http://host:1/a?b".
std::string path_of(std::string_view target) {
  if (const size_t scheme = target.find("://"); scheme != std::string_view::npos && scheme < target.find('/')) {
    const size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find('?')));
}

bool has_header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (text::iequals_ascii(key, name)) return true;
  return false;
}

std::string head_of(const HttpResponse& response) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status,
                                 std::string_view(http::obsolete_reason(http::int_to_status(response.status))));
  for (const auto& [key, value] : response.headers) head += fmt::format("{}: {}\r\n", key, value);
  // The length is that of the whole body even when stall_after cuts it: with 10 bytes and a stall
  // after 4, the client is told 10, gets 4 and keeps waiting.
  if (!has_header(response, "content-length")) head += fmt::format("Content-Length: {}\r\n", response.body.size());
  if (!has_header(response, "connection")) head += "Connection: close\r\n";
  return head + "\r\n";
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  // serve() stores names in lower case, so the lookup lowers `name` too.
  auto it = headers.find(text::ascii_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

struct HttpServer::Impl {
  asio::io_context io;
  // Port 0 lets the system pick a free one. The acceptor listens as soon as it is built, so port()
  // is valid before the thread runs.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;

  mutable std::mutex mutex;
  std::map<std::string, HttpHandler, std::less<>> routes;
  std::vector<HttpRequest> log;

  HttpHandler handler_for(const std::string& path) {
    // Returns a copy, so the handler is called with the mutex released and may itself call route()
    // or requests().
    std::lock_guard lock(mutex);
    auto it = routes.find(path);
    if (it == routes.end()) return [](const HttpRequest&) { return HttpResponse::text("not found", 404); };
    return it->second;
  }

  // Holds a connection until the server stops.
  asio::awaitable<void> hold() {
    asio::steady_timer timer(io, std::chrono::hours(24));
    co_await timer.async_wait(asio::use_awaitable);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> message;
      co_await http::async_read(socket, buffer, message, asio::use_awaitable);

      HttpRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      request.path = path_of(request.target);
      for (const auto& field : message)
        request.headers[text::ascii_lower(std::string_view(field.name_string()))] = std::string(field.value());
      request.body = message.body();
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a client that has its answer finds the request
        // already in requests() and hits().
        log.push_back(request);
      }

      const HttpResponse response = handler_for(request.path)(request);
      if (response.no_answer) {
        co_await hold();
        co_return;
      }

      const size_t body_bytes = std::min(response.body.size(), response.stall_after.value_or(response.body.size()));
      const std::string bytes = head_of(response) + response.body.substr(0, body_bytes);
      co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
      if (response.stall_after) {
        co_await hold();
        co_return;
      }

      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    } catch (const std::exception&) {
      // A client that went away; nothing to answer.
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  // The loop is queued before run() is called: run() returns at once when it has no work, and the
  // pending accept keeps it going afterwards.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

HttpServer::~HttpServer() {
  // stop() makes run() return even while held connections wait, so join() does not sit out their
  // timers.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

void HttpServer::route(std::string path, HttpResponse response) {
  route(std::move(path), [response = std::move(response)](const HttpRequest&) { return response; });
}

void HttpServer::route(std::string path, HttpHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

size_t HttpServer::hits(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  size_t count = 0;
  for (const HttpRequest& request : impl_->log) count += request.path == path;
  return count;
}

}  // namespace morva::testing
