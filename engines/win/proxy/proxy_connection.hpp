#pragma once
// One connection to the interface-language proxy: its request head is read,
// then it gets the PAC file, its CONNECT of the tunnelled host is carried
// through the tunnel, or it is refused with 403. The connection is closed
// when the task ends; a task that fails logs one debug line with the peer.
// A CONNECT whose tunnel cannot be opened gets no reply but a reset, so that
// a browser falls back to the PAC file's "DIRECT".
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "base/expected.hpp"
#include "engines/win/proxy/proxy_config.hpp"
#include "engines/win/proxy/proxy_gate.hpp"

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

// The task of one connection the gate admitted.
boost::asio::awaitable<void> handle_proxy_connection(std::shared_ptr<ProxyClient> client,
                                                     std::shared_ptr<I18nProxyContext> context);

}  // namespace morva_win_engine
