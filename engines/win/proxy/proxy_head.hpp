#pragma once
// The request heads the interface-language proxy reads, and the fixed replies
// it writes. The proxy answers exactly two requests: the PAC file, and a
// CONNECT of the tunnelled host; everything else gets 403.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morva_win_engine {

// A head is read in steps of this size, and refused once it has grown past
// the limit without its end.
inline constexpr size_t kProxyReadStep = 1024;
inline constexpr size_t kProxyHeadLimit = 16384;
inline constexpr std::string_view kProxyHeadEnd = "\r\n\r\n";

inline constexpr std::string_view kProxyForbiddenReply = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kProxyConnectedReply =
    "HTTP/1.1 200 Connection Established\r\nConnection: keep-alive\r\n\r\n";

// The first line of the head: the text before the first line feed, without
// one carriage return before it; the whole text without a line feed.
std::string_view proxy_request_line(std::string_view head);

// A valid UTF-8 head whose first line begins "GET /proxy.pac ".
bool is_pac_request(std::string_view head);

// A valid UTF-8 head whose first line's words (split at runs of Unicode
// white space) begin "CONNECT", "{host}:443", "HTTP/1.1", byte for byte.
bool is_tunnel_connect(std::string_view head, std::string_view tunnelled_host);

// The PAC script: the tunnelled host (compared lower-cased) goes through the
// proxy at 127.0.0.1:{port}, every other host direct.
std::string pac_script(std::string_view tunnelled_host, uint16_t port);

// The whole 200 reply carrying the PAC script.
std::string pac_reply(std::string_view tunnelled_host, uint16_t port);

}  // namespace morva_win_engine
