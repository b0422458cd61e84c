/*
 * Builds argument lists for curl and checks text on either side of a transfer. A text fetch starts
 * with the route's arguments, adds its own limits and puts the address last. It does not check
 * that address itself; is_fetchable_url is a separate call. The functions share no state.
 */
#include "engines/common/curl_request.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/url.hpp"

namespace morva_engine {

namespace text = morva::text;

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_fetchable_url(std::string_view url) {
  // The parser drops tabs and line breaks and reads "https:x" or "https:///x"
  // as "https://x"; curl reads the text as it stands, so only an address
  // written out in full goes to it.
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || url.substr(sep + 3).starts_with('/') || url.substr(sep + 3).starts_with('\\'))
    return false;
  const auto parsed = morva::parse_web_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  if (text::ascii_lower(url.substr(0, sep)) != parsed->scheme) return false;
  return parsed->host && !parsed->host->empty();
}

std::vector<std::string> curl_proxy_args(const NetworkProxy& proxy, bool no_revoke) {
  std::vector<std::string> args;
  switch (proxy.kind) {
    // With no proxy argument curl falls back on its own configuration and environment.
    case NetworkProxy::Kind::System: break;
    case NetworkProxy::Kind::Direct: args = {"--proxy", "", "--noproxy", "*"}; break;
    case NetworkProxy::Kind::Custom: args = {"--proxy", proxy.url, "--noproxy", ""}; break;
  }
  if (no_revoke) args.push_back("--ssl-no-revoke");
  return args;
}

std::vector<std::string> text_fetch_args(const NetworkProxy& proxy, bool no_revoke, std::string_view url) {
  std::vector<std::string> args = curl_proxy_args(proxy, no_revoke);
  args.insert(args.end(), {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20",
                           "--max-time", "60", "--max-filesize", std::to_string(kMaxTextResponseBytes)});
  args.insert(args.end(), {"--", std::string(url)});
  return args;
}

std::optional<std::string> describe_utf8_error(std::string_view bytes) {
  const auto invalid = [](size_t length, size_t index) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index);
  };
  const auto incomplete = [](size_t index) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", index);
  };

  size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char first = byte(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    size_t width = 0;
    // Only the second byte has a narrowed range: after E0 and F0 it shuts out overlong forms,
    // after ED the surrogates, after F4 anything above U+10FFFF. C0 and C1 can only start overlong
    // forms and fail as first bytes.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      return invalid(1, i);
    }
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= bytes.size()) return incomplete(i);
      const unsigned char next = byte(i + k);
      const bool fits = k == 1 ? next >= low && next <= high : is_continuation(next);
      // Here k is the number of bytes that were still good: E2 82 41 reports 2 bytes from index 0,
      // while E2 82 at the end of the text is reported as incomplete above.
      if (!fits) return invalid(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace morva_engine
