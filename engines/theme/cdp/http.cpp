/*
 * Performs one GET over a loopback TCP connection and returns the body as text. The public
 * functions copy the path and go through get_within, which gives the request its own strand; get
 * then connects, writes and passes the stream to read_response. That reads up to the blank line,
 * has body_length judge the head, and collects exactly the announced number of bytes. The version
 * check builds on this and reduces the outcome to a yes or no.
 */
#include "engines/theme/cdp/http.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/theme/cdp/devtools_json.hpp"

namespace morva_theme_engine {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

// Makes operations return their error code as a value instead of throwing, so each failure below
// becomes an error with its own text.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kHeadEnd = "\r\n\r\n";

ThemeEngineError timed_out(std::string_view path) {
  return ThemeEngineError::cdp(fmt::format("GET {} timed out", path));
}

// A timeout gets the same text whether it struck during connect, write or read, so callers see one
// message for an expired limit.
ThemeEngineError read_failure(const boost::system::error_code& ec, std::string_view path) {
  if (ec == beast::error::timeout) return timed_out(path);
  return ThemeEngineError::cdp(fmt::format("response read: {}", ec.message()));
}

// A read of zero bytes without an error counts as closed too, since the read loops would otherwise
// make no progress.
bool peer_closed(const boost::system::error_code& ec, size_t read) {
  return ec == asio::error::eof || (!ec && read == 0);
}

// An unsigned decimal, a single "+" allowed in front; nothing on overflow.
std::optional<uint64_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Comes after the sign is removed, so a lone "+" is refused as well as an empty text.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With value 1844674407370955161, a digit 5
    // passes and gives UINT64_MAX, while a digit 6 makes the right side 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The announced body length of a head (the text before its end), or the
// failure the head is.
Expected<uint64_t, ThemeEngineError> body_length(std::string_view head_bytes, std::string_view path) {
  const std::string head = morva::text::lossy_utf8(head_bytes);
  const auto lines = morva::text::split(head, '\n');
  const auto line_text = [](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  const std::string_view status = lines.empty() ? std::string_view{} : line_text(lines.front());
  const auto pieces = morva::text::split(status, ' ');
  // "HTTP/1.1 200 OK" splits into three pieces and only the second is compared, so the reason
  // phrase is free. Any other status, redirects included, becomes an error quoting the status
  // line.
  if (pieces.size() < 2 || pieces[1] != "200")
    return std::unexpected(ThemeEngineError::cdp(fmt::format("GET {}: {}", path, status)));
  std::optional<uint64_t> length;
  for (size_t i = 1; i < lines.size(); ++i) {
    // Header names are case-insensitive, so the whole line is lowered before comparing; the digits
    // of a length are unaffected.
    const std::string lower = morva::text::ascii_lower(line_text(lines[i]));
    constexpr std::string_view kTransferEncoding = "transfer-encoding:";
    constexpr std::string_view kContentLength = "content-length:";
    if (lower.starts_with(kTransferEncoding) && morva::text::contains(lower, "chunked"))
      return std::unexpected(ThemeEngineError::cdp(fmt::format("GET {}: unsupported chunked response", path)));
    // The last such line decides, a bad one clearing what came before.
    if (lower.starts_with(kContentLength))
      length = parse_length(morva::text::trim_ascii(std::string_view(lower).substr(kContentLength.size())));
  }
  if (!length) return std::unexpected(ThemeEngineError::cdp(fmt::format("GET {}: missing Content-Length", path)));
  // Refused before any buffer is sized from it, so the peer's number cannot cause a larger
  // reservation.
  if (*length > kHttpBodyLimit)
    return std::unexpected(ThemeEngineError::cdp(fmt::format("GET {}: oversized response body", path)));
  return *length;
}

}  // namespace

namespace {

// The stream is held by reference and must outlive the await. Any time limit comes from the expiry
// already set on it.
asio::awaitable<Expected<std::string, ThemeEngineError>> read_response(beast::tcp_stream& stream, std::string path) {
  std::array<char, kHttpReadStep> step{};
  std::string head;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    const auto [ec, read] = co_await stream.async_read_some(asio::buffer(step), kNoThrow);
    if (peer_closed(ec, read))
      co_return std::unexpected(ThemeEngineError::cdp(fmt::format("GET {}: connection closed mid-header", path)));
    if (ec) co_return std::unexpected(read_failure(ec, path));
    // Only the new bytes and the three before them can complete the end.
    const size_t from = head.size() < kHeadEnd.size() ? 0 : head.size() - (kHeadEnd.size() - 1);
    // `from` was taken before this append. If 10 bytes are held and end in "\r\n\r", the search
    // starts at 7 and finds the end once "\n" arrives.
    head.append(step.data(), read);
    end = head.find(kHeadEnd, from);
    // Applies only while the end is missing. A head whose end arrives in the same step is accepted
    // even if the buffer, with body bytes in it, is over the limit.
    if (end == std::string::npos && head.size() > kHttpHeadLimit)
      co_return std::unexpected(ThemeEngineError::cdp(fmt::format("GET {}: oversized response header", path)));
  }
  const auto length = body_length(std::string_view(head).substr(0, end), path);
  if (!length) co_return std::unexpected(length.error());
  // The read that completed the head may already hold the start of the body, or all of it, so
  // those bytes are kept.
  std::string body = head.substr(end + kHeadEnd.size());
  head = {};
  // One extra step of room, because the last read may overshoot: a body one byte short can still
  // receive 8192 bytes without reallocating.
  if (body.size() < *length) body.reserve(*length + kHttpReadStep);
  while (body.size() < *length) {
    const auto [ec, read] = co_await stream.async_read_some(asio::buffer(step), kNoThrow);
    if (peer_closed(ec, read))
      co_return std::unexpected(ThemeEngineError::cdp(fmt::format("GET {}: connection closed mid-body", path)));
    if (ec) co_return std::unexpected(read_failure(ec, path));
    body.append(step.data(), read);
  }
  // Drops whatever the peer sent past the announced length. The loop has ensured at least that
  // many bytes, so this never pads.
  body.resize(*length);
  co_return body;
}

// The request on a stream whose expiry the caller has set.
asio::awaitable<Expected<std::string, ThemeEngineError>> get(beast::tcp_stream& stream, uint16_t port,
                                                             const std::string& path) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  const auto [connect_error] = co_await stream.async_connect(endpoint, kNoThrow);
  if (connect_error == beast::error::timeout) co_return std::unexpected(timed_out(path));
  if (connect_error)
    co_return std::unexpected(
        ThemeEngineError::cdp(fmt::format("connect 127.0.0.1:{}: {}", port, connect_error.message())));
  // "Connection: close" asks for no further use of the connection, which fits a stream made for a
  // single request.
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", path, port);
  const auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(request), kNoThrow);
  if (write_error == beast::error::timeout) co_return std::unexpected(timed_out(path));
  if (write_error || written != request.size())
    co_return std::unexpected(ThemeEngineError::cdp(
        fmt::format("request write: {}", write_error ? write_error.message() : "failed to write whole buffer")));
  co_return co_await read_response(stream, path);
}

// Without a limit, or with one expiry over the connect, the write and every
// read: when it passes the stream closes its socket.
// The stream's expiry and its operations must not run side by side: the
// request runs on a strand of its own.
asio::awaitable<Expected<std::string, ThemeEngineError>> get_on_strand(uint16_t port, std::string path,
                                                                       std::optional<std::chrono::milliseconds> limit) {
  // This coroutine was spawned on the strand, so the executor taken here is that strand and the
  // stream's timer and socket share it.
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // Set once and not renewed between operations, so a peer that sends slowly cannot stretch the
  // limit.
  if (limit) stream.expires_after(*limit);
  co_return co_await get(stream, port, path);
}

asio::awaitable<Expected<std::string, ThemeEngineError>> get_within(uint16_t port, std::string path,
                                                                    std::optional<std::chrono::milliseconds> limit) {
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The awaitable does not start until it is spawned, so none of the request runs outside the
  // strand.
  auto request = get_on_strand(port, std::move(path), limit);
  co_return co_await asio::co_spawn(strand, std::move(request), asio::use_awaitable);
}

}  // namespace

// The public forms copy their texts before the work starts, which may be
// after the caller's texts are gone.
asio::awaitable<Expected<std::string, ThemeEngineError>> read_http_response(beast::tcp_stream& stream,
                                                                            std::string_view path) {
  // Not a coroutine itself: the copy is made during the call, not at the first await.
  return read_response(stream, std::string(path));
}

asio::awaitable<Expected<std::string, ThemeEngineError>> http_get_loopback(uint16_t port, std::string_view path) {
  return get_within(port, std::string(path), std::nullopt);
}

asio::awaitable<Expected<std::string, ThemeEngineError>> http_get_with_timeout(uint16_t port, std::string_view path,
                                                                               std::chrono::milliseconds limit) {
  return get_within(port, std::string(path), limit);
}

bool is_browser_version(std::string_view body) {
  const auto parsed = parse_devtools_json(body);
  if (!parsed || !parsed->is_object()) return false;
  // Either key is enough: if "webSocketDebuggerUrl" is missing or is not a string, "Browser" is
  // still tried.
  for (const char* key : {"webSocketDebuggerUrl", "Browser"})
    if (const auto* member = morva::json::find(*parsed, key); member && member->is_string()) return true;
  return false;
}

asio::awaitable<bool> cdp_browser_ws_url(uint16_t port, const CdpTimings& timings) {
  const auto body = co_await http_get_with_timeout(port, "/json/version", timings.version);
  co_return body&& is_browser_version(*body);
}

}  // namespace morva_theme_engine
