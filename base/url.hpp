#pragma once
// Addresses read the way a browser reads them (the WHATWG URL rules), not by
// RFC 3986: "https://127.1/", "https://0x7f.1/" and "https://2130706433/"
// all name 127.0.0.1, a full-width "ｌｏｃａｌｈｏｓｔ" is localhost, and a
// Unicode host name becomes its xn-- form. Whatever classifies or shows a
// host reads it as the programs that later fetch the address will.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace morva {

struct UrlHost {
  enum class Kind {
    Domain,  // special schemes: lower-cased ASCII (xn-- labels for Unicode)
    Ipv4,
    Ipv6,
    Opaque,  // other schemes: the text as given, percent-encoded
  };

  Kind kind = Kind::Domain;
  std::string name;  // Domain and Opaque; may be empty (as in file:///x)
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};

  bool empty() const { return (kind == Kind::Domain || kind == Kind::Opaque) && name.empty(); }
  // "127.0.0.1", "[::ffff:c0a8:101]", "xn--bcher-kva.de".
  std::string serialize() const;
};

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<UrlHost> host;
  std::optional<uint16_t> port;  // absent when not given or the scheme's default
  bool has_opaque_path = false;  // "mailto:x", "socks5:host" (no "//")
  std::string opaque_path;
  std::vector<std::string> path;  // segments, percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // The canonical text of the address.
  std::string serialize() const;
};

// Parses an absolute address (there is no base to resolve against). Fails on
// anything a browser would refuse, on invalid UTF-8, and on host names the
// UTS #46 mapping refuses (a misplaced joiner, a broken bidi rule, invalid
// punycode, a code point that is not allowed). The failure says why: "relative
// URL without a base" (no scheme), "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid international
// domain name", "invalid domain character" or "invalid UTF-8".
Expected<WebUrl, std::string> parse_web_url(std::string_view input);

// A query read as form data (application/x-www-form-urlencoded), the way a
// page's URLSearchParams reads it: pairs split at "&" (empty ones skipped),
// name and value at the first "=", "+" read as a space, percent escapes
// decoded, and the bytes read as UTF-8 with invalid ones replaced by U+FFFD.
// The query is given without its "?".
std::vector<std::pair<std::string, std::string>> parse_form_data(std::string_view query);

// An address reduced to scheme, host and port for log lines and reports:
// "https://example.com", "http://[::1]:8080"; "<invalid-url>" when it does not
// parse or has no host. Never shows user name, password, path or query.
std::string url_host_for_log(std::string_view text);

// ---- addresses by RFC 3986 --------------------------------------------------
//
// The few checks that hold an address to RFC 3986's grammar as it is written
// (nothing mapped, nothing decoded): its parts as written, or the grammar's
// own error text ("leftover input", ...).

enum class UriGrammar {
  AbsoluteUri,   // scheme ":" hier-part [ "?" query ], no fragment
  Uri,           // the same with an optional fragment
  UriReference,  // a URI or a relative reference
};

struct UriParts {
  std::optional<std::string> scheme;  // as written; none for a relative reference
  bool has_authority = false;
  bool has_userinfo = false;
  std::string host;                 // as written, percent-encoded; empty without an authority
  std::optional<std::string> port;  // as written, when a ":" follows the host (it may be empty)
  std::string path;                 // as written, percent-encoded
};

Expected<UriParts, std::string> parse_uri(std::string_view input, UriGrammar grammar);

}  // namespace morva
