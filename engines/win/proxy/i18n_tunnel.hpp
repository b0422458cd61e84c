#pragma once
// The language tunnel: a CONNECT of the tunnelled host is carried over a
// WebSocket (over TLS) to the tunnel endpoint, which relays the bytes to and
// from that host. The endpoint is told nothing about the target; the proxy
// never reads the bytes it carries.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "base/expected.hpp"
#include "engines/common/ws/ws_client.hpp"
#include "engines/win/proxy/proxy_config.hpp"

namespace morva_win_engine {

using I18nTunnelSocket = morva_engine::WsTlsStream;
using TunnelResult = morva::Expected<void, std::string>;

// The TLS client of the tunnels: peers are verified against the trust file
// of the record, or the system's roots without one. Throws when the trust
// file cannot be read.
boost::asio::ssl::context i18n_tunnel_tls(const I18nProxyConfig& config);

// Connects, verifies the endpoint (chain and name), opens the WebSocket and
// waits for its "ready", all within the limits of the record. Fails with
// "deadline has elapsed", "ILVO tunnel did not become ready", "could not
// resolve to any address" or the failing layer's error text.
boost::asio::awaitable<morva::Expected<std::unique_ptr<I18nTunnelSocket>, std::string>> open_i18n_tunnel(
    const I18nProxyConfig& config, boost::asio::ssl::context& tls);

// Relays both ways until one direction ends or the lifetime passes (the
// client's end of input ends only its own direction); the client then reads
// the end of its stream and the endpoint's connection is dropped without a
// close message.
boost::asio::awaitable<TunnelResult> i18n_tunnel_pump(boost::asio::ip::tcp::socket& client, I18nTunnelSocket& tunnel,
                                                      const I18nTunnelLimits& limits);

}  // namespace morva_win_engine
