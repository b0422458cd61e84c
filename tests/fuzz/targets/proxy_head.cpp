// The interface-language proxy's request heads: the framing that reads a head
// off a connection, then the two requests it answers. The first byte is how
// many KiB of header filler the client sends before the rest of the input,
// so that heads past the size limit are reached from small inputs.
#include <sys/socket.h>

#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/text.hpp"
#include "engines/win/proxy/proxy_connection.hpp"
#include "engines/win/proxy/proxy_head.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace asio = boost::asio;
using morva_win_engine::kProxyHeadEnd;
using morva_win_engine::kProxyHeadLimit;
using morva_win_engine::kProxyReadStep;

namespace {

constexpr std::string_view kHost = "lang.example.test";

// What read_proxy_head makes of a client that sends `stream` and then ends
// its side. The two ends are a connected stream socket pair: the reader
// sees a byte stream as it would from a TCP peer, without a port.
morva::Expected<std::string, std::string> read_head(const std::string& stream) {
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
  std::optional<morva::Expected<std::string, std::string>> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await morva_win_engine::read_proxy_head(server); },
      asio::detached);
  io.run();
  FUZZ_CHECK(result.has_value());
  return std::move(*result);
}

void check_framing(const std::string& stream) {
  const auto head = read_head(stream);
  const size_t end = stream.find(kProxyHeadEnd);
  if (head) {
    // A head is what the client sent, up to the read that carried its end.
    FUZZ_CHECK(stream.starts_with(*head));
    FUZZ_CHECK(end != std::string::npos && end + kProxyHeadEnd.size() <= head->size());
    FUZZ_CHECK(head->size() - (end + kProxyHeadEnd.size()) < kProxyReadStep);
    // Whole heads are never refused for their size alone.
    FUZZ_CHECK(end + kProxyHeadEnd.size() <= kProxyHeadLimit + kProxyReadStep);
  } else if (head.error() == "proxy headers too large") {
    // Refused only past the limit, and only when the end had not come.
    FUZZ_CHECK(stream.size() > kProxyHeadLimit);
    FUZZ_CHECK(end == std::string::npos || end + kProxyHeadEnd.size() > kProxyHeadLimit + 1);
  } else {
    FUZZ_CHECK(head.error() == "proxy client closed");
    FUZZ_CHECK(end == std::string::npos && stream.size() <= kProxyHeadLimit);
  }
}

void check_requests(std::string_view head) {
  const std::string_view line = morva_win_engine::proxy_request_line(head);
  FUZZ_CHECK(head.starts_with(line));
  FUZZ_CHECK(line.find('\n') == std::string_view::npos);

  const bool pac = morva_win_engine::is_pac_request(head);
  const bool connect = morva_win_engine::is_tunnel_connect(head, kHost);
  // At most one of the two, each only for valid UTF-8, and each a question
  // of the first line alone.
  FUZZ_CHECK(!(pac && connect));
  if (pac || connect) FUZZ_CHECK(morva::text::is_valid_utf8(head));
  if (pac) FUZZ_CHECK(line.starts_with("GET /proxy.pac "));
  if (connect) FUZZ_CHECK(morva::text::contains(line, "CONNECT") && morva::text::contains(line, "HTTP/1.1"));
  const size_t lf = head.find('\n');
  if (lf != std::string_view::npos) {
    const std::string first(head.substr(0, lf + 1));
    FUZZ_CHECK(morva_win_engine::is_pac_request(first + "Host: x\r\n\r\n") == pac || !morva::text::is_valid_utf8(head));
    FUZZ_CHECK(morva_win_engine::is_tunnel_connect(first + "\r\n", kHost) == connect ||
               !morva::text::is_valid_utf8(head));
  }
}

}  // namespace

MORVA_FUZZ_TARGET(proxy_head) {
  if (data.empty()) return;
  const size_t filler_kib = static_cast<unsigned char>(data.front()) % 20;
  std::string stream(data.substr(1));
  if (filler_kib > 0) {
    // Header lines of 64 bytes after the request line.
    const size_t line = stream.find('\n');
    const size_t at = line == std::string::npos ? stream.size() : line + 1;
    std::string filler;
    for (size_t i = 0; i < filler_kib * 16; ++i) filler += "X-Filler: " + std::string(52, 'f') + "\r\n";
    stream.insert(at, filler);
  }
  check_framing(stream);
  check_requests(stream);
}
