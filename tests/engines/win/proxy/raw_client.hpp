#pragma once
// A plain TCP client of the proxy's tests: connects to 127.0.0.1, sends
// bytes as the test chooses (in pieces, with pauses), and reads what the
// proxy answers until it closes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engines/common/process.hpp"

namespace morva_win_engine::testing {

using morva_engine::Command;

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval patience{20, 0};  // a proxy that never answers fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Sends the pieces one by one, each after a pause, so that the proxy
  // reads them separately.
  void send_in_pieces(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) {
      send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

  // Everything the proxy sends until it closes the connection.
  std::string read_to_end() {
    std::string all;
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return all;
      if (n < 0) throw std::runtime_error("the proxy neither answered nor closed: " + all);
      all.append(buf, static_cast<size_t>(n));
    }
  }

  // How the proxy ended the connection: the bytes it sent first, and
  // whether it ended with a reset (a turning away without a reply) rather
  // than a close.
  struct Ending {
    std::string bytes;
    bool reset = false;
  };
  Ending read_to_ending() {
    Ending ending;
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) {
        // A reset that came before a send was taken by that send.
        ending.reset = reset_taken_by_send_;
        return ending;
      }
      if (n < 0 && errno == ECONNRESET) {
        ending.reset = true;
        return ending;
      }
      if (n < 0) throw std::runtime_error("the proxy neither answered nor closed: " + ending.bytes);
      ending.bytes.append(buf, static_cast<size_t>(n));
    }
  }

  // Whether the proxy has ended the connection (closed or reset it) and sent
  // nothing, seen within `patience`; false as soon as a byte comes or the
  // patience runs out.
  bool ended_without_reply(std::chrono::milliseconds patience) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return false;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Sends what it can without waiting; false once the connection is gone.
  bool try_send(std::string_view bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
    if (errno == ECONNRESET) reset_taken_by_send_ = true;
    return errno == EAGAIN;
  }

  // Up to `count` bytes, at least one, or "" at the end of the stream.
  std::string read_some(size_t count = 65536) {
    std::string buf(count, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) throw std::runtime_error("recv failed");
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  // The proxy's reset, when a send met it before a read could.
  bool reset_taken_by_send_ = false;
};

// A child-process command of this program and these arguments.
inline Command command(std::string program, std::vector<std::string> args) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace morva_win_engine::testing
