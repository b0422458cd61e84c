#pragma once
// One WebSocket client for every engine: the language tunnel's (over TLS) and
// the DevTools sessions' (plain, on loopback). It resolves, connects, shakes
// hands (TLS first where asked) and opens the WebSocket within one deadline,
// on the executor the caller names, which must be a strand (or a context of
// one thread): the deadline's timer and the stream's operations may not run
// side by side, and a reader and a writer may share the stream. The opening request carries the standard headers only:
// no user agent, no origin. Once open, the stream has no deadline of its own but a bounded close handshake; reading,
// writing and closing are Beast's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/expected.hpp"

namespace morva_engine {

using morva::Expected;

using WsPlainStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using WsTlsStream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

struct WsAddress {
  // A name or an address to resolve; an IPv6 address without brackets.
  std::string host;
  uint16_t port = 0;
  // The request target: path and query.
  std::string target = "/";
};

struct WsOpenError {
  // The deadline passed first; the text is then "deadline has elapsed".
  bool timed_out = false;
  // Otherwise the failing layer's text ("could not resolve to any address",
  // the system's or the TLS library's or Beast's).
  std::string text;
};

template <class Stream>
using WsOpened = Expected<std::unique_ptr<Stream>, WsOpenError>;

// The plain form: ws://host:port/target.
boost::asio::awaitable<WsOpened<WsPlainStream>> ws_open(boost::asio::any_io_executor executor, const WsAddress& address,
                                                        std::chrono::milliseconds deadline);

// Over TLS (wss://): the server is checked by its chain against the
// context's roots and by the host's name, and is told that name.
boost::asio::awaitable<WsOpened<WsTlsStream>> ws_open_tls(boost::asio::any_io_executor executor,
                                                          const WsAddress& address, boost::asio::ssl::context& tls,
                                                          std::chrono::milliseconds deadline);

}  // namespace morva_engine
