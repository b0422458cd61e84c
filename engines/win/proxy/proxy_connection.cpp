#include "engines/win/proxy/proxy_connection.hpp"

#include <array>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
#include "engines/win/proxy/i18n_tunnel.hpp"
#include "engines/win/proxy/proxy_head.hpp"

namespace morva_win_engine {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<ProxyResult> write_reply(tcp::socket& socket, std::string_view reply) {
  const auto [ec, written] = co_await asio::async_write(socket, asio::buffer(reply), kNoThrow);
  if (ec) co_return std::unexpected(ec.message());
  if (written != reply.size()) co_return std::unexpected(std::string("failed to write whole buffer"));
  co_return ProxyResult{};
}

// The tunnel for an accepted CONNECT: no reply at all unless the endpoint
// is ready, and then a reset rather than a plain close, so that the client
// tries the PAC file's next road ("DIRECT"): a browser takes a connection
// closed without a reply for an empty answer and stops there. Bytes that
// came with the head are not carried.
asio::awaitable<ProxyResult> tunnel(ProxyClient& client, I18nProxyContext& context) {
  if (!client.begin_opening()) {
    client.reset_at_end = true;
    co_return ProxyResult{};
  }
  auto opened = co_await open_i18n_tunnel(context.config, context.tls);
  client.end_opening();
  if (!opened) {
    client.reset_at_end = true;
    co_return std::unexpected(std::move(opened).error());
  }
  auto replied = co_await write_reply(client.socket, kProxyConnectedReply);
  CO_TRY(replied);
  co_return co_await i18n_tunnel_pump(client.socket, **opened, context.config.limits);
}

asio::awaitable<ProxyResult> serve(ProxyClient& client, I18nProxyContext& context) {
  const I18nProxyConfig& config = context.config;
  tcp::socket& socket = client.socket;
  // The head is let go before a tunnel starts, as a tunnel may stay open
  // for minutes.
  bool connect = false;
  {
    auto head_read = co_await read_proxy_head(socket);
    client.head_read();
    // Cut by the gate: at its deadline (logged), or to make room (not).
    if (client.cut()) {
      if (client.cut_reason().empty()) co_return ProxyResult{};
      co_return std::unexpected(client.cut_reason());
    }
    const std::string head = CO_TRY(std::move(head_read));
    if (is_pac_request(head)) co_return co_await write_reply(socket, pac_reply(config.tunnelled_host, config.pac_port));
    // The CONNECT target is only compared, never dialled: the tunnel always
    // goes to the configured endpoint, which serves the tunnelled host alone.
    connect = is_tunnel_connect(head, config.tunnelled_host);
  }
  if (connect) co_return co_await tunnel(client, context);
  co_return co_await write_reply(socket, kProxyForbiddenReply);
}

}  // namespace

I18nProxyContext::I18nProxyContext(I18nProxyConfig c) : config(std::move(c)), tls(i18n_tunnel_tls(config)) {}

asio::awaitable<morva::Expected<std::string, std::string>> read_proxy_head(tcp::socket& socket) {
  std::string head;
  head.reserve(kProxyReadStep);
  std::array<char, kProxyReadStep> step{};
  while (true) {
    const auto [ec, read] = co_await socket.async_read_some(asio::buffer(step), kNoThrow);
    if (ec == asio::error::eof || (!ec && read == 0)) co_return std::unexpected(std::string("proxy client closed"));
    if (ec) co_return std::unexpected(ec.message());
    head.append(step.data(), read);
    // The end is looked for before the size: a head whose end arrives in the
    // read that carries it past the limit is still whole.
    if (head.size() >= kProxyHeadEnd.size() && head.find(kProxyHeadEnd) != std::string::npos) co_return head;
    if (head.size() > kProxyHeadLimit) co_return std::unexpected(std::string("proxy headers too large"));
  }
}

asio::awaitable<void> handle_proxy_connection(std::shared_ptr<ProxyClient> client,
                                              std::shared_ptr<I18nProxyContext> context) {
  const ProxyResult result = co_await serve(*client, *context);
  if (!result)
    LOG_DEBUG(kI18nProxyLogTarget, "ILVO i18n proxy peer={}:{} closed: {}", client->peer.address().to_string(),
              client->peer.port(), result.error());
  client->close(client->reset_at_end);
}

}  // namespace morva_win_engine
