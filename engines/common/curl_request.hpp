#pragma once
// What every engine hands the system's curl: the network route and its
// arguments, the check that an address may be given to curl at all, and the
// UTF-8 check of a text response.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morva_engine {

// How curl reaches the network; built by the manager from its settings.
struct NetworkProxy {
  enum class Kind { System, Direct, Custom };

  Kind kind = Kind::System;
  std::string url;  // Custom: the proxy address, passed to curl unchanged

  static NetworkProxy system() { return {}; }
  static NetworkProxy direct() { return {Kind::Direct, {}}; }
  static NetworkProxy custom(std::string url) { return {Kind::Custom, std::move(url)}; }

  bool operator==(const NetworkProxy&) const = default;
};

// Whether `url` may be handed to curl at all: an absolute http or https
// address with a host, without spaces or control characters. Anything else
// (a text starting with "-" would be read as an option) is refused before
// curl runs.
bool is_fetchable_url(std::string_view url);

// The proxy arguments of `proxy`, then "--ssl-no-revoke" when `no_revoke`.
std::vector<std::string> curl_proxy_args(const NetworkProxy& proxy, bool no_revoke);

// The most a text fetch takes: a longer body is refused, whether or not the
// server announced its length.
inline constexpr size_t kMaxTextResponseBytes = 8'388'608;

// The arguments of a text fetch of `url` over `proxy`: the route's (with
// "--ssl-no-revoke" when `no_revoke`), https only, also for redirects, which
// are followed; 20 s to connect, 60 s in all, a server error status fails,
// no progress meter but its messages, at most kMaxTextResponseBytes
// announced; then "--" and the address, which curl so reads as an address
// whatever it holds.
std::vector<std::string> text_fetch_args(const NetworkProxy& proxy, bool no_revoke, std::string_view url);

// Where the bytes stop being UTF-8, in the words of a strict decoder:
// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte
// sequence from index I"; nothing for valid text.
std::optional<std::string> describe_utf8_error(std::string_view bytes);

}  // namespace morva_engine
