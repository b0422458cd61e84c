// The interface-language proxy's request heads: the framing that reads a head
// off a connection, then the two requests it answers. The first byte is how
// many KiB of header filler the client sends before the rest of the input,
// so that heads past the size limit are reached from small inputs.
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "base/text.hpp"
#include "engines/win/proxy/proxy_connection.hpp"
#include "engines/win/proxy/proxy_head.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/stream_peer.hpp"

namespace asio = boost::asio;
using morva_win_engine::kProxyHeadEnd;
using morva_win_engine::kProxyHeadLimit;
using morva_win_engine::kProxyReadStep;

namespace {

constexpr std::string_view kHost = "lang.example.test";

// What read_proxy_head makes of a client that sends `stream` and then ends
// its side.
morva::Expected<std::string, std::string> read_head(const std::string& stream) {
  return morva::fuzz::read_sent_stream(
      stream, [](asio::ip::tcp::socket& server) { return morva_win_engine::read_proxy_head(server); });
}

void check_framing(const std::string& stream) {
  const auto head = read_head(stream);
  const size_t end = stream.find(kProxyHeadEnd);
  if (head) {
    // A head is what the client sent, up to the read that carried its end.
    FUZZ_CHECK(stream.starts_with(*head));
    FUZZ_CHECK(end != std::string::npos && end + kProxyHeadEnd.size() <= head->size());
    FUZZ_CHECK(head->size() - (end + kProxyHeadEnd.size()) < kProxyReadStep);
    // Whole heads are never refused for their size alone.
    FUZZ_CHECK(end + kProxyHeadEnd.size() <= kProxyHeadLimit + kProxyReadStep);
  } else if (head.error() == "proxy headers too large") {
    // Refused only past the limit, and only when the end had not come.
    FUZZ_CHECK(stream.size() > kProxyHeadLimit);
    FUZZ_CHECK(end == std::string::npos || end + kProxyHeadEnd.size() > kProxyHeadLimit + 1);
  } else {
    FUZZ_CHECK(head.error() == "proxy client closed");
    FUZZ_CHECK(end == std::string::npos && stream.size() <= kProxyHeadLimit);
  }
}

void check_requests(std::string_view head) {
  const std::string_view line = morva_win_engine::proxy_request_line(head);
  FUZZ_CHECK(head.starts_with(line));
  FUZZ_CHECK(line.find('\n') == std::string_view::npos);

  const bool pac = morva_win_engine::is_pac_request(head);
  const bool connect = morva_win_engine::is_tunnel_connect(head, kHost);
  // At most one of the two, each only for valid UTF-8, and each a question
  // of the first line alone.
  FUZZ_CHECK(!(pac && connect));
  if (pac || connect) FUZZ_CHECK(morva::text::is_valid_utf8(head));
  if (pac) FUZZ_CHECK(line.starts_with("GET /proxy.pac "));
  if (connect) FUZZ_CHECK(morva::text::contains(line, "CONNECT") && morva::text::contains(line, "HTTP/1.1"));
  const size_t lf = head.find('\n');
  if (lf != std::string_view::npos) {
    const std::string first(head.substr(0, lf + 1));
    FUZZ_CHECK(morva_win_engine::is_pac_request(first + "Host: x\r\n\r\n") == pac || !morva::text::is_valid_utf8(head));
    FUZZ_CHECK(morva_win_engine::is_tunnel_connect(first + "\r\n", kHost) == connect ||
               !morva::text::is_valid_utf8(head));
  }
}

}  // namespace

MORVA_FUZZ_TARGET(proxy_head) {
  if (data.empty()) return;
  // Header lines of 64 bytes after the request line.
  const std::string stream = morva::fuzz::with_header_filler(data, 20);
  check_framing(stream);
  check_requests(stream);
}
