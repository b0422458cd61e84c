// The DevTools endpoint's HTTP answers: the loopback client's reading of a
// response from a peer that sends the input and ends its side. The first
// byte is how many KiB of header filler go after the status line, so that
// heads at and past the size limit are reached from small inputs. Whatever
// it accepts, it took from within the limits; whatever it refuses for a
// limit, was past it.
#include <algorithm>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "engines/theme/cdp/http.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/stream_peer.hpp"

namespace asio = boost::asio;
using morva_theme_engine::kHttpBodyLimit;
using morva_theme_engine::kHttpHeadLimit;
using morva_theme_engine::kHttpReadStep;
using morva_theme_engine::ThemeEngineError;

namespace {

constexpr std::string_view kEnd = "\r\n\r\n";

morva::Expected<std::string, ThemeEngineError> read_answer(const std::string& stream) {
  return morva::fuzz::read_sent_stream(
      stream, [](asio::ip::tcp::socket& server) -> asio::awaitable<morva::Expected<std::string, ThemeEngineError>> {
        boost::beast::tcp_stream reader(std::move(server));
        co_return co_await morva_theme_engine::read_http_response(reader, "/x");
      });
}

}  // namespace

MORVA_FUZZ_TARGET(cdp_http) {
  if (data.empty()) return;
  const std::string stream = morva::fuzz::with_header_filler(data, 72);
  const auto answer = read_answer(stream);
  const size_t end = stream.find(kEnd);
  if (answer) {
    // The head ended within the bytes the limit let it read, and the body
    // is what followed it, never more than the limit.
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(end + kEnd.size() <= kHttpHeadLimit + kHttpReadStep);
    FUZZ_CHECK(answer->size() <= kHttpBodyLimit);
    FUZZ_CHECK(stream.compare(end + kEnd.size(), answer->size(), *answer) == 0);
    FUZZ_CHECK(stream.size() >= end + kEnd.size() + answer->size());
    // Its status line's second piece is 200.
    std::string_view status = std::string_view(stream).substr(0, std::min(end, stream.find('\n')));
    if (status.ends_with('\r')) status.remove_suffix(1);
    const size_t first = status.find(' ');
    FUZZ_CHECK(first != std::string_view::npos && status.substr(first + 1, 4).starts_with("200") &&
               (status.size() == first + 4 || status[first + 4] == ' '));
    return;
  }
  const std::string text = answer.error().to_string();
  FUZZ_CHECK(answer.error().kind == ThemeEngineError::Kind::Cdp);
  if (text == "cdp: GET /x: oversized response header") {
    FUZZ_CHECK(stream.size() > kHttpHeadLimit);
    FUZZ_CHECK(end == std::string::npos || end + kEnd.size() > kHttpHeadLimit + 1);
  } else if (text == "cdp: GET /x: connection closed mid-header") {
    FUZZ_CHECK(end == std::string::npos && stream.size() <= kHttpHeadLimit);
  } else if (text == "cdp: GET /x: connection closed mid-body") {
    FUZZ_CHECK(end != std::string::npos);
  } else {
    // Every other refusal is read from a whole head.
    FUZZ_CHECK(end != std::string::npos);
  }
}
