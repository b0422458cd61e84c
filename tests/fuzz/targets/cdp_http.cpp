// The DevTools endpoint's HTTP answers: the loopback client's reading of a
// response from a peer that sends the input and ends its side. The first
// byte is how many KiB of header filler go after the status line, so that
// heads at and past the size limit are reached from small inputs. Whatever
// it accepts, it took from within the limits; whatever it refuses for a
// limit, was past it.
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "engines/theme/cdp/http.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace asio = boost::asio;
using morva_theme_engine::kHttpBodyLimit;
using morva_theme_engine::kHttpHeadLimit;
using morva_theme_engine::kHttpReadStep;
using morva_theme_engine::ThemeEngineError;

namespace {

constexpr std::string_view kEnd = "\r\n\r\n";

morva::Expected<std::string, ThemeEngineError> read_answer(const std::string& stream) {
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  asio::io_context io;
  asio::ip::tcp::socket server(io), client(io);
  server.assign(asio::ip::tcp::v4(), fds[0]);
  client.assign(asio::ip::tcp::v4(), fds[1]);
  boost::beast::tcp_stream reader(std::move(server));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        boost::system::error_code ignored;
        co_await asio::async_write(client, asio::buffer(stream), asio::redirect_error(asio::use_awaitable, ignored));
        client.shutdown(asio::socket_base::shutdown_send, ignored);
      },
      asio::detached);
  std::optional<morva::Expected<std::string, ThemeEngineError>> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await morva_theme_engine::read_http_response(reader, "/x"); },
      asio::detached);
  io.run();
  FUZZ_CHECK(result.has_value());
  return std::move(*result);
}

}  // namespace

MORVA_FUZZ_TARGET(cdp_http) {
  if (data.empty()) return;
  const size_t filler_kib = static_cast<unsigned char>(data.front()) % 72;
  std::string stream(data.substr(1));
  if (filler_kib > 0) {
    const size_t line = stream.find('\n');
    const size_t at = line == std::string::npos ? stream.size() : line + 1;
    std::string filler;
    for (size_t i = 0; i < filler_kib * 16; ++i) filler += "X-Filler: " + std::string(52, 'f') + "\r\n";
    stream.insert(at, filler);
  }
  const auto answer = read_answer(stream);
  const size_t end = stream.find(kEnd);
  if (answer) {
    // The head ended within the bytes the limit let it read, and the body
    // is what followed it, never more than the limit.
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(end + kEnd.size() <= kHttpHeadLimit + kHttpReadStep);
    FUZZ_CHECK(answer->size() <= kHttpBodyLimit);
    FUZZ_CHECK(stream.compare(end + kEnd.size(), answer->size(), *answer) == 0);
    FUZZ_CHECK(stream.size() >= end + kEnd.size() + answer->size());
    // Its status line's second piece is 200.
    std::string_view status = std::string_view(stream).substr(0, std::min(end, stream.find('\n')));
    if (status.ends_with('\r')) status.remove_suffix(1);
    const size_t first = status.find(' ');
    FUZZ_CHECK(first != std::string_view::npos && status.substr(first + 1, 4).starts_with("200") &&
               (status.size() == first + 4 || status[first + 4] == ' '));
    return;
  }
  const std::string text = answer.error().to_string();
  FUZZ_CHECK(answer.error().kind == ThemeEngineError::Kind::Cdp);
  if (text == "cdp: GET /x: oversized response header") {
    FUZZ_CHECK(stream.size() > kHttpHeadLimit);
    FUZZ_CHECK(end == std::string::npos || end + kEnd.size() > kHttpHeadLimit + 1);
  } else if (text == "cdp: GET /x: connection closed mid-header") {
    FUZZ_CHECK(end == std::string::npos && stream.size() <= kHttpHeadLimit);
  } else if (text == "cdp: GET /x: connection closed mid-body") {
    FUZZ_CHECK(end != std::string::npos);
  } else {
    // Every other refusal is read from a whole head.
    FUZZ_CHECK(end != std::string::npos);
  }
}
