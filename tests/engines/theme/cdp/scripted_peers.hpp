#pragma once
// Scripted peers of the DevTools client's tests, on 127.0.0.1: an HTTP peer
// that answers every request with the same bytes, in pieces, and then closes
// or holds the connection; and a WebSocket peer that hands every command
// message to the test's script, which answers as it likes (in any order,
// late, with events in between, or by closing).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json.hpp"

namespace morva_theme_engine::testing {

// ---- HTTP ------------------------------------------------------------------

struct HttpScript {
  std::vector<std::string> pieces;
  // Between two pieces, so that each arrives in a read of its own.
  std::chrono::milliseconds pause{0};
  // After the pieces: close, or hold the connection open until the client
  // drops it.
  bool hold = false;
  // Read the request and never answer (until the client drops it).
  bool silent = false;
};

class ScriptedHttpPeer {
 public:
  explicit ScriptedHttpPeer(HttpScript script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttpPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }
  // Answers later requests with another script.
  void rescript(HttpScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // A 200 with this body.
  static HttpScript ok(const std::string& body) {
    return {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections whose client went away while the peer held them.
  size_t dropped() const { return dropped_; }

 private:
  bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  void serve() {
    while (!stop_) {
      if (!readable(listener_, 20)) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }
  void answer(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      if (!readable(fd, 20)) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    HttpScript script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      script = script_;
    }
    if (!script.silent) {
      for (size_t i = 0; i < script.pieces.size(); ++i) {
        if (i > 0 && script.pause.count() > 0) std::this_thread::sleep_for(script.pause);
        const std::string& piece = script.pieces[i];
        size_t sent = 0;
        while (sent < piece.size()) {
          const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<size_t>(n);
        }
      }
      if (!script.hold) return;
    }
    // Held until the client leaves.
    while (!stop_) {
      if (!readable(fd, 20)) continue;
      if (::read(fd, buffer, sizeof buffer) <= 0) {
        ++dropped_;
        return;
      }
    }
  }

  HttpScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> dropped_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// ---- WebSocket -------------------------------------------------------------

// One connection of the WebSocket peer, as the script sees it.
class WsPeerConnection {
 public:
  explicit WsPeerConnection(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws) : ws_(ws) {}
  void send(const std::string& text) {
    boost::system::error_code ignored;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ignored);
  }
  void reply(uint64_t id, const morva::json::Json& result) {
    send(morva::json::compact(morva::json::Json{{"id", id}, {"result", result}}));
  }
  // A close frame; the peer then reads until the client answers.
  void close() {
    boost::system::error_code ignored;
    ws_.close(boost::beast::websocket::close_code::normal, ignored);
    closed_ = true;
  }
  // The TCP connection dropped without a close frame.
  void drop() {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).close(ignored);
    closed_ = true;
  }
  bool closed() const { return closed_; }

 private:
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws_;
  bool closed_ = false;
};

// Called with each command message; the default answers {} at once.
using WsScript = std::function<void(WsPeerConnection&, const morva::json::Json& command)>;

class ScriptedWsPeer {
 public:
  explicit ScriptedWsPeer(WsScript script = {}) : script_(std::move(script)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    acceptor_.non_blocking(true);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedWsPeer() {
    stop_ = true;
    thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(std::string_view path = "/devtools/page/P") const {
    return "ws://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }
  // The upgrade requests' headers (names in lower case) and the commands.
  std::vector<std::map<std::string, std::string>> upgrades() const {
    std::lock_guard lock(mutex_);
    return upgrades_;
  }
  std::vector<morva::json::Json> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // Close frames received from clients.
  size_t close_frames() const { return close_frames_; }
  size_t ended() const { return ended_; }

 private:
  void serve() {
    namespace beast = boost::beast;
    namespace http = beast::http;
    while (!stop_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      socket.non_blocking(false);
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      {
        std::map<std::string, std::string> headers;
        for (const auto& field : request) {
          std::string name(field.name_string());
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          headers[name] = std::string(field.value());
        }
        std::lock_guard lock(mutex_);
        upgrades_.push_back(std::move(headers));
      }
      beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
      ws.read_message_max(64u << 20);
      ws.accept(request, ec);
      if (ec) continue;
      WsPeerConnection connection(ws);
      while (!stop_ && !connection.closed()) {
        beast::flat_buffer message;
        ws.read(message, ec);
        if (ec) {
          if (ec == beast::websocket::error::closed) ++close_frames_;
          break;
        }
        auto command = morva::json::parse(beast::buffers_to_string(message.data()));
        if (!command) continue;
        {
          std::lock_guard lock(mutex_);
          commands_.push_back(*command);
        }
        if (script_)
          script_(connection, *command);
        else
          connection.reply((*command)["id"].get<uint64_t>(), morva::json::Json::object());
      }
      if (connection.closed()) {
        // Reads on until the client's close answers the peer's.
        beast::flat_buffer rest;
        while (!ec) ws.read(rest, ec);
      }
      ++ended_;
    }
  }

  WsScript script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::atomic<bool> stop_{false};
  std::atomic<size_t> close_frames_{0};
  std::atomic<size_t> ended_{0};
  mutable std::mutex mutex_;
  std::vector<std::map<std::string, std::string>> upgrades_;
  std::vector<morva::json::Json> commands_;
  std::thread thread_;
};

}  // namespace morva_theme_engine::testing
