#include "engines/win/proxy/proxy_head.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva_win_engine {

namespace text = morva::text;

std::string_view proxy_request_line(std::string_view head) {
  const size_t lf = head.find('\n');
  if (lf == std::string_view::npos) return head;
  std::string_view line = head.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_pac_request(std::string_view head) {
  return text::is_valid_utf8(head) && proxy_request_line(head).starts_with("GET /proxy.pac ");
}

namespace {

// The first `count` words of a valid UTF-8 line, split at runs of Unicode
// white space.
std::vector<std::string_view> leading_words(std::string_view line, size_t count) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  size_t word_start = std::string_view::npos;
  while (pos < line.size() && words.size() < count) {
    const size_t at = pos;
    const char32_t cp = text::decode_utf8(line, pos);
    if (text::is_unicode_whitespace(cp)) {
      if (word_start != std::string_view::npos) words.push_back(line.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos && words.size() < count) words.push_back(line.substr(word_start));
  return words;
}

}  // namespace

bool is_tunnel_connect(std::string_view head, std::string_view tunnelled_host) {
  if (!text::is_valid_utf8(head)) return false;
  const auto words = leading_words(proxy_request_line(head), 3);
  return words.size() == 3 && words[0] == "CONNECT" && words[1] == fmt::format("{}:443", tunnelled_host) &&
         words[2] == "HTTP/1.1";
}

std::string pac_script(std::string_view tunnelled_host, uint16_t port) {
  return fmt::format(
      "function FindProxyForURL(url, host) {{ if (host.toLowerCase() === \"{}\") return \"PROXY 127.0.0.1:{}; "
      "DIRECT\"; return \"DIRECT\"; }}",
      tunnelled_host, port);
}

std::string pac_reply(std::string_view tunnelled_host, uint16_t port) {
  const std::string body = pac_script(tunnelled_host, port);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

}  // namespace morva_win_engine
