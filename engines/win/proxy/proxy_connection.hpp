#pragma once
// One connection to the interface-language proxy: its request head is read,
// then it gets the PAC file, its CONNECT of the tunnelled host is carried
// through the tunnel, or it is refused with 403. The connection is closed
// when the task ends; a task that fails logs one debug line with the peer.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "base/expected.hpp"
#include "engines/win/proxy/proxy_config.hpp"

namespace morva_win_engine {

// What every connection of one proxy shares: its record and its TLS client.
struct I18nProxyContext {
  explicit I18nProxyContext(I18nProxyConfig c);

  I18nProxyConfig config;
  boost::asio::ssl::context tls;
};

// The failure of a connection: its display text.
using ProxyResult = morva::Expected<void, std::string>;

// Reads a request head: everything read until the buffer holds CR LF CR LF.
// Fails with "proxy client closed" when the client ends its stream first,
// "proxy headers too large" when the buffer has passed 16384 bytes without
// the end, or the socket's error text.
boost::asio::awaitable<morva::Expected<std::string, std::string>> read_proxy_head(boost::asio::ip::tcp::socket& socket);

// The task of one accepted connection.
boost::asio::awaitable<void> handle_proxy_connection(boost::asio::ip::tcp::socket socket,
                                                     boost::asio::ip::tcp::endpoint peer,
                                                     std::shared_ptr<I18nProxyContext> context);

}  // namespace morva_win_engine
