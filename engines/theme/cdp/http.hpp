#pragma once
// The loopback HTTP client of the DevTools endpoint: one GET at a time to
// 127.0.0.1, HTTP/1.1 without keep-alive, a 200 answer with a Content-Length
// and nothing else accepted, every buffer bounded. It never addresses another
// host. "/json/version" is the endpoint's readiness test.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "engines/theme/cdp/timings.hpp"
#include "engines/theme/error.hpp"

namespace morva_theme_engine {

// Reads are made this many bytes at a time; the head may grow to the head
// limit while its end has not been found; a body may announce the body limit
// at most.
inline constexpr size_t kHttpReadStep = 8192;
inline constexpr size_t kHttpHeadLimit = 65536;
inline constexpr uint64_t kHttpBodyLimit = 8388608;

// The answer to a request already written on `stream`: the body of a 200
// with a Content-Length, cut to that length. Fails (Cdp) with "response
// read: {}", "GET {path}: connection closed mid-header", "… oversized
// response header", "GET {path}: {status line}", "… unsupported chunked
// response", "… missing Content-Length", "… oversized response body",
// "… connection closed mid-body", or "GET {path} timed out" when the
// stream's own expiry passes.
boost::asio::awaitable<Expected<std::string, ThemeEngineError>> read_http_response(boost::beast::tcp_stream& stream,
                                                                                   std::string_view path);

// GET `path` ("/…") from 127.0.0.1:`port`, without a time limit of its own.
// Fails as read_http_response, or with "connect 127.0.0.1:{port}: {}" and
// "request write: {}".
boost::asio::awaitable<Expected<std::string, ThemeEngineError>> http_get_loopback(uint16_t port, std::string_view path);

// The same within `limit`: when it passes first the connection is dropped
// and the error is "GET {path} timed out".
boost::asio::awaitable<Expected<std::string, ThemeEngineError>> http_get_with_timeout(uint16_t port,
                                                                                      std::string_view path,
                                                                                      std::chrono::milliseconds limit);

// Whether the endpoint answers "/json/version" (within the timings' limit)
// with an object whose "webSocketDebuggerUrl", or else "Browser", is a
// text. Every failure is false.
boost::asio::awaitable<bool> cdp_browser_ws_url(uint16_t port, const CdpTimings& timings = {});

// Whether a "/json/version" body says the endpoint is up (as above).
bool is_browser_version(std::string_view body);

}  // namespace morva_theme_engine
