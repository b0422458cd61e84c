#pragma once
// Fuzz support for readers of a peer's byte stream: the input sent by a peer
// that then ends its side, and inputs grown by header lines.
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tests/fuzz/fuzz_target.hpp"

namespace morva::fuzz {

// What `read` (a coroutine given the reading socket) makes of a peer that
// sends `stream` and then ends its side. The two ends are a connected
// stream socket pair: the reader sees a byte stream as it would from a TCP
// peer, without a port.
template <class Read>
auto read_sent_stream(const std::string& stream, Read&& read) {
  namespace asio = boost::asio;
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  asio::io_context io;
  asio::ip::tcp::socket server(io), client(io);
  server.assign(asio::ip::tcp::v4(), fds[0]);
  client.assign(asio::ip::tcp::v4(), fds[1]);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        boost::system::error_code ignored;
        co_await asio::async_write(client, asio::buffer(stream), asio::redirect_error(asio::use_awaitable, ignored));
        client.shutdown(asio::socket_base::shutdown_send, ignored);
      },
      asio::detached);
  std::optional<typename decltype(read(server))::value_type> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await read(server); }, asio::detached);
  io.run();
  FUZZ_CHECK(result.has_value());
  return std::move(*result);
}

// The input without its first byte, with that byte modulo `most_kib` KiB of
// 64-byte header lines put in after its first line, so that short inputs
// reach the readers' size limits.
inline std::string with_header_filler(std::string_view data, size_t most_kib) {
  const size_t filler_kib = static_cast<unsigned char>(data.front()) % most_kib;
  std::string stream(data.substr(1));
  if (filler_kib > 0) {
    const size_t line = stream.find('\n');
    const size_t at = line == std::string::npos ? stream.size() : line + 1;
    std::string filler;
    for (size_t i = 0; i < filler_kib * 16; ++i) filler += "X-Filler: " + std::string(52, 'f') + "\r\n";
    stream.insert(at, filler);
  }
  return stream;
}

}  // namespace morva::fuzz
