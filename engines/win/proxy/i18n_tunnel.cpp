#include "engines/win/proxy/i18n_tunnel.hpp"

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace morva_win_engine {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr size_t kRelayChunk = 16384;
constexpr std::string_view kReady = "ready";
const std::string kDeadline = "deadline has elapsed";
const std::string kNotReady = "ILVO tunnel did not become ready";

// Drops the endpoint's connection: no close message, no TLS goodbye.
void drop(I18nTunnelSocket& tunnel) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(tunnel).socket().close(ignored);
}

// The client reads the end of its stream; the connection is closed after.
void end_client(tcp::socket& client) {
  boost::system::error_code ignored;
  client.shutdown(tcp::socket::shutdown_send, ignored);
  client.close(ignored);
}

// The read buffer is held only while the client has bytes to carry: an
// idle tunnel waits for readability without one. The socket reads without
// blocking, so a wake-up with nothing to read goes back to waiting.
// Nothing: the client has ended its sending side, and what the endpoint
// still sends goes on reaching it.
asio::awaitable<std::optional<TunnelResult>> carry_up(tcp::socket& client, I18nTunnelSocket& tunnel, uint64_t volume) {
  boost::system::error_code mode_error;
  client.non_blocking(true, mode_error);
  if (mode_error) co_return TunnelResult{};
  std::unique_ptr<char[]> chunk;
  uint64_t carried = 0;
  while (true) {
    if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kRelayChunk);
    boost::system::error_code read_error;
    const size_t read = client.read_some(asio::buffer(chunk.get(), kRelayChunk), read_error);
    if (read_error == asio::error::would_block) {
      chunk.reset();
      const auto [wait_error] = co_await client.async_wait(tcp::socket::wait_read, kNoThrow);
      if (wait_error) co_return TunnelResult{};
      continue;
    }
    if (read_error == asio::error::eof || (!read_error && read == 0)) co_return std::nullopt;
    // A failed read ends the tunnel quietly.
    if (read_error) co_return TunnelResult{};
    carried += read;
    if (carried > volume) co_return TunnelResult{};
    const auto [send_error, sent] = co_await tunnel.async_write(asio::buffer(chunk.get(), read), kNoThrow);
    if (send_error) co_return std::unexpected(send_error.message());
  }
}

asio::awaitable<TunnelResult> carry_down(tcp::socket& client, I18nTunnelSocket& tunnel, uint64_t volume) {
  beast::flat_buffer message;
  uint64_t carried = 0;
  while (true) {
    message.clear();
    const auto [receive_error, received] = co_await tunnel.async_read(message, kNoThrow);
    if (receive_error == websocket::error::closed || receive_error == asio::error::eof) co_return TunnelResult{};
    if (receive_error) co_return std::unexpected(receive_error.message());
    if (tunnel.got_text()) continue;
    carried += received;
    if (carried > volume) co_return TunnelResult{};
    const auto [write_error, written] = co_await asio::async_write(client, message.data(), kNoThrow);
    if (write_error) co_return std::unexpected(write_error.message());
    if (written != received) co_return std::unexpected(std::string("failed to write whole buffer"));
  }
}

}  // namespace

ssl::context i18n_tunnel_tls(const I18nProxyConfig& config) {
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_peer);
  if (config.trust_file)
    tls.load_verify_file(config.trust_file->string());
  else
    tls.set_default_verify_paths();
  return tls;
}

asio::awaitable<morva::Expected<std::unique_ptr<I18nTunnelSocket>, std::string>> open_i18n_tunnel(
    const I18nProxyConfig& config, ssl::context& tls) {
  const auto executor = co_await asio::this_coro::executor;
  // One deadline for the connect, the TLS handshake and the opening
  // handshake; the endpoint is checked by its name as well as by its chain.
  const morva_engine::WsAddress address{config.endpoint_host, config.endpoint_port, config.endpoint_path};
  auto opened = co_await morva_engine::ws_open_tls(executor, address, tls, config.limits.connect);
  if (!opened) co_return std::unexpected(std::move(opened).error().text);
  std::unique_ptr<I18nTunnelSocket> tunnel = std::move(*opened);
  auto& tcp_layer = beast::get_lowest_layer(*tunnel);

  // The first message must be the text "ready"; a control frame first ends
  // the wait at once.
  tcp_layer.expires_after(config.limits.ready);
  bool control_first = false;
  tunnel->control_callback([&control_first, &tunnel](websocket::frame_type, beast::string_view) {
    control_first = true;
    drop(*tunnel);
  });
  beast::flat_buffer first;
  const auto [ready_error, ready_size] = co_await tunnel->async_read(first, kNoThrow);
  tunnel->control_callback();
  if (ready_error == beast::error::timeout) co_return std::unexpected(kDeadline);
  if (ready_error || control_first || !tunnel->got_text() || beast::buffers_to_string(first.data()) != kReady)
    co_return std::unexpected(kNotReady);
  tcp_layer.expires_never();
  tunnel->binary(true);
  // The session tickets that come after the handshake leave a record
  // buffer behind, which an idle tunnel would keep for its whole life; the
  // TLS layer takes one again when bytes move.
  SSL_free_buffers(tunnel->next_layer().native_handle());
  co_return tunnel;
}

asio::awaitable<TunnelResult> i18n_tunnel_pump(tcp::socket& client, I18nTunnelSocket& tunnel,
                                               const I18nTunnelLimits& limits) {
  const auto executor = co_await asio::this_coro::executor;
  // Both directions and the lifetime run side by side; the first to end
  // decides the result and drops both connections, which ends the others.
  // The client's end of its sending side ends only its own direction: the
  // endpoint's answer still reaches it, until the endpoint closes, its
  // volume is carried or the lifetime passes. The relay returns once all
  // three have ended, as they use its state.
  struct Relay {
    std::optional<TunnelResult> result;
    int running = 3;
    asio::steady_timer wake;
    asio::steady_timer lifetime;
  } relay{std::nullopt, 3, asio::steady_timer(executor), asio::steady_timer(executor)};
  relay.wake.expires_at(asio::steady_timer::time_point::max());
  relay.lifetime.expires_after(limits.lifetime);
  auto finish = [&](std::optional<TunnelResult> result) {
    if (result && !relay.result) {
      relay.result = std::move(result);
      end_client(client);
      drop(tunnel);
      relay.lifetime.cancel();
    }
    --relay.running;
    relay.wake.cancel();
  };
  asio::co_spawn(executor, carry_up(client, tunnel, limits.volume),
                 [&](std::exception_ptr thrown, std::optional<TunnelResult> result) {
                   finish(thrown ? std::optional<TunnelResult>(TunnelResult{}) : std::move(result));
                 });
  asio::co_spawn(executor, carry_down(client, tunnel, limits.volume),
                 [&](std::exception_ptr, TunnelResult result) { finish(std::move(result)); });
  relay.lifetime.async_wait([&](boost::system::error_code ec) {
    finish(ec ? std::nullopt : std::optional<TunnelResult>(std::unexpected(kDeadline)));
  });
  while (relay.running > 0) {
    co_await relay.wake.async_wait(kNoThrow);
    relay.wake.expires_at(asio::steady_timer::time_point::max());
  }
  co_return *relay.result;
}

}  // namespace morva_win_engine
