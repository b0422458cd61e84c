#include "engines/win/proxy/proxy_connection.hpp"

#include <array>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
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

asio::awaitable<ProxyResult> serve(tcp::socket& socket, const I18nProxyConfig& config) {
  auto head_read = co_await read_proxy_head(socket);
  const std::string head = CO_TRY(head_read);
  if (is_pac_request(head)) co_return co_await write_reply(socket, pac_reply(config.tunnelled_host, config.pac_port));
  // The CONNECT target is only compared, never dialled: the tunnel always
  // goes to the configured endpoint, which serves the tunnelled host alone.
  if (is_tunnel_connect(head, config.tunnelled_host)) co_return ProxyResult{};
  co_return co_await write_reply(socket, kProxyForbiddenReply);
}

}  // namespace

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

asio::awaitable<void> handle_proxy_connection(tcp::socket socket, tcp::endpoint peer,
                                              std::shared_ptr<const I18nProxyConfig> config) {
  const ProxyResult result = co_await serve(socket, *config);
  if (!result)
    LOG_DEBUG(kI18nProxyLogTarget, "ILVO i18n proxy peer={}:{} closed: {}", peer.address().to_string(), peer.port(),
              result.error());
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace morva_win_engine
