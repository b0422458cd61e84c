#pragma once
// Test support: reading one HTTP answer off a blocking socket up to its
// Content-Length (peers such as Chromium's DevTools endpoint keep the
// connection open after answering).
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace morva::testing {

// The head (through its empty line) and the body; nothing when the peer
// went first or was silent for `patience_ms`.
struct HttpAnswer {
  std::string head;
  std::string body;
};

inline std::optional<HttpAnswer> read_http_answer(int fd, int patience_ms = 10000) {
  std::string bytes;
  char buffer[16384];
  std::optional<size_t> length;
  size_t body_at = std::string::npos;
  while (!length || bytes.size() < body_at + *length) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, patience_ms) <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(n));
    if (body_at == std::string::npos && (body_at = bytes.find("\r\n\r\n")) != std::string::npos) {
      body_at += 4;
      const std::string head = text::ascii_lower(bytes.substr(0, body_at));
      const size_t field = head.find("\r\ncontent-length:");
      length = field == std::string::npos ? 0 : std::strtoull(head.c_str() + field + 17, nullptr, 10);
    }
  }
  return HttpAnswer{bytes.substr(0, body_at), bytes.substr(body_at, *length)};
}

}  // namespace morva::testing
