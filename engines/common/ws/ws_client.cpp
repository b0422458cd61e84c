/*
 * Opens WebSocket client streams as coroutines, plain or over TLS. Both entry points create the
 * stream on the heap, let connect resolve the name and reach the server, and finish with upgrade;
 * the TLS one does its own handshake in between. The expiry that connect sets on the TCP layer
 * stays in force until upgrade lifts it, so the order of these steps matters. Failures come back
 * as WsOpenError values, and the unfinished stream is destroyed with its socket.
 */
#include "engines/common/ws/ws_client.hpp"

#include <openssl/ssl.h>

#include <string_view>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace morva_engine {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code in a tuple instead of throwing.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kDeadline = "deadline has elapsed";

WsOpenError timed_out() { return {true, std::string(kDeadline)}; }

// An expired TCP layer reports Beast's timeout error, which becomes the same result as a resolve
// that ran out of time.
WsOpenError failure(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return timed_out();
  return {false, ec.message()};
}

// The Host header: the port only when it is not the scheme's default.
std::string host_header(const WsAddress& address, uint16_t default_port) {
  // Only an IPv6 address contains a colon here, and it needs brackets to set it apart from the
  // port: "::1" with port 9222 and default 80 gives "[::1]:9222".
  const bool ipv6 = address.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + address.host + "]" : address.host;
  if (address.port != default_port) host += fmt::format(":{}", address.port);
  return host;
}

// Resolves and connects the lowest layer, which then expires at the
// deadline: the handshakes that follow count against the same time.
asio::awaitable<Expected<void, WsOpenError>> connect(beast::tcp_stream& tcp_layer, const WsAddress& address,
                                                     std::chrono::milliseconds deadline) {
  const auto executor = tcp_layer.get_executor();
  tcp_layer.expires_after(deadline);
  // The TCP layer's expiry does not interrupt the resolver, so a separate timer of the same length
  // cancels it.
  asio::steady_timer resolve_deadline(executor, deadline);
  auto resolver = std::make_shared<tcp::resolver>(executor);
  // The handler shares ownership of the resolver, so it stays valid even if the handler runs after
  // this coroutine has ended. A cancelled timer passes an error and leaves the resolver alone.
  resolve_deadline.async_wait([resolver](boost::system::error_code ec) {
    if (!ec) resolver->cancel();
  });
  const auto [resolve_error, addresses] =
      co_await resolver->async_resolve(address.host, std::to_string(address.port), kNoThrow);
  // A cancelled resolve reports only a generic abort, so the timer's expiry is what tells a
  // timeout from a real resolver failure.
  const bool resolve_timed_out = resolve_deadline.expiry() <= asio::steady_timer::clock_type::now();
  resolve_deadline.cancel();
  if (resolve_error) co_return std::unexpected(resolve_timed_out ? timed_out() : failure(resolve_error));
  if (addresses.empty()) co_return std::unexpected(WsOpenError{false, "could not resolve to any address"});
  const auto [connect_error, connected] = co_await tcp_layer.async_connect(addresses, kNoThrow);
  if (connect_error) co_return std::unexpected(failure(connect_error));
  co_return Expected<void, WsOpenError>{};
}

// The opening handshake; afterwards the stream keeps no deadline, and a
// close handshake the peer does not answer ends after Beast's suggested time.
template <class Stream>
asio::awaitable<Expected<void, WsOpenError>> upgrade(Stream& stream, const WsAddress& address, uint16_t default_port) {
  // Must be set before the handshake, since the decorator edits the request just before it is
  // sent.
  stream.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  const auto [handshake_error] =
      co_await stream.async_handshake(host_header(address, default_port), address.target, kNoThrow);
  if (handshake_error) co_return std::unexpected(failure(handshake_error));
  // Without this the opening deadline would later cut off a healthy connection. From here the
  // WebSocket layer's own timeouts apply.
  beast::get_lowest_layer(stream).expires_never();
  stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  co_return Expected<void, WsOpenError>{};
}

}  // namespace

// The address is held by reference across suspensions, so it must outlive the awaited operation.
asio::awaitable<WsOpened<WsPlainStream>> ws_open(asio::any_io_executor executor, const WsAddress& address,
                                                 std::chrono::milliseconds deadline) {
  auto stream = std::make_unique<WsPlainStream>(executor);
  const auto connected = co_await connect(beast::get_lowest_layer(*stream), address, deadline);
  if (!connected) co_return std::unexpected(connected.error());
  const auto upgraded = co_await upgrade(*stream, address, 80);
  if (!upgraded) co_return std::unexpected(upgraded.error());
  co_return stream;
}

// Both the address and the TLS context must stay alive until this completes. The verify mode is
// not set here; it comes from the context.
asio::awaitable<WsOpened<WsTlsStream>> ws_open_tls(asio::any_io_executor executor, const WsAddress& address,
                                                   ssl::context& tls, std::chrono::milliseconds deadline) {
  auto stream = std::make_unique<WsTlsStream>(executor, tls);
  const auto connected = co_await connect(beast::get_lowest_layer(*stream), address, deadline);
  if (!connected) co_return std::unexpected(connected.error());
  auto& tls_layer = stream->next_layer();
  // The server name travels in the first TLS message, so it has to be set before the handshake.
  if (!SSL_set_tlsext_host_name(tls_layer.native_handle(), address.host.c_str()))
    co_return std::unexpected(WsOpenError{false, "could not set the TLS server name"});
  tls_layer.set_verify_callback(ssl::host_name_verification(address.host));
  const auto [tls_error] = co_await tls_layer.async_handshake(ssl::stream_base::client, kNoThrow);
  if (tls_error) co_return std::unexpected(failure(tls_error));
  const auto upgraded = co_await upgrade(*stream, address, 443);
  if (!upgraded) co_return std::unexpected(upgraded.error());
  co_return stream;
}

}  // namespace morva_engine
