#include "base/url.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace morva {
namespace {

std::string parsed(std::string_view input) {
  const auto url = parse_web_url(input);
  return url ? url->serialize() : "<failure>";
}

// ---------------------------------------------------------------------------
// The parser reads hosts as a browser does.

TEST(UrlParser, ReadsIpv4NumberForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://0X7F.0.0.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://0x7F000001/", "https://127.0.0.1/"},
      {"https://0177.0.0.1/", "https://127.0.0.1/"},
      {"https://127.0.0.1./", "https://127.0.0.1/"},
      {"https://1.256/", "https://1.0.1.0/"},
      {"https://4294967295/", "https://255.255.255.255/"},
      {"https://0x/", "https://0.0.0.0/"},
      {"https://1.foo/", "https://1.foo/"},  // only a numeric last label makes an address
      // A numeric last label that is no valid address fails the whole URL.
      {"https://4294967296/", "<failure>"},
      {"https://256.0.0.1/", "<failure>"},
      {"https://1.2.3.4.5/", "<failure>"},
      {"https://1..2/", "<failure>"},
      {"https://09/", "<failure>"},
      {"https://foo.1/", "<failure>"},
      {"https://foo.0x10/", "<failure>"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parsed(input), want) << input;
}

TEST(UrlParser, ReadsAndCompressesIpv6) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://[::ffff:192.168.1.1]/", "https://[::ffff:c0a8:101]/"},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
      {"https://[::]/", "https://[::]/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},  // first of two equal runs
      {"https://[1:0:0:2::3]/", "https://[1:0:0:2::3]/"},                   // the longer run wins
      {"https://[1:0:2:3:4:5:6:7]/", "https://[1:0:2:3:4:5:6:7]/"},         // one zero is no run
      {"https://[1:2:3:4:5:6:1.2.3.4]/", "https://[1:2:3:4:5:6:102:304]/"},
      {"https://[fe80::0001]:8443/", "https://[fe80::1]:8443/"},
      {"https://[1::2::3]/", "<failure>"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "<failure>"},
      {"https://[1:2:3:4:5:6:7]/", "<failure>"},
      {"https://[::1/", "<failure>"},
      {"https://[::1]x/", "<failure>"},
      {"https://[::1.2.3]/", "<failure>"},
      {"https://[::01.2.3.4]/", "<failure>"},
      {"https://[::1.2.3.256]/", "<failure>"},
      {"https://[12345::]/", "<failure>"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parsed(input), want) << input;
}

TEST(UrlParser, MapsHostNamesToAscii) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://EXAMPLE.com/", "https://example.com/"},
      {"https://bücher.de/", "https://xn--bcher-kva.de/"},
      {"https://BÜCHER.de/", "https://xn--bcher-kva.de/"},
      {"https://b%C3%BCcher.de/", "https://xn--bcher-kva.de/"},  // decoded before mapping
      {"https://XN--BCHER-KVA.de/", "https://xn--bcher-kva.de/"},
      {"https://faß.de/", "https://xn--fa-hia.de/"},     // non-transitional: ß stays ß
      {"https://例え。jp/", "https://xn--r8jz45g.jp/"},  // ideographic full stop is a dot
      {"https://ｌｏｃａｌｈｏｓｔ/", "https://localhost/"},
      {"https://%6C%6Fcalhost/", "https://localhost/"},
      {"https://１２７．０．０．１/", "https://127.0.0.1/"},
      {"https://127.0.0.%31/", "https://127.0.0.1/"},
      {"https://a_b.example/", "https://a_b.example/"},
      // Hosts a browser refuses.
      {"https://evil.com／/", "<failure>"},  // the full-width solidus maps to "/"
      {"https://exa%20mple.com/", "<failure>"},
      {"https://exa<mple.com/", "<failure>"},
      {"https://ex%25ample.com/", "<failure>"},
      {"https://a%00b.com/", "<failure>"},
      {"https://ü%00.com/", "<failure>"},
      {"https://%ff.com/", "<failure>"},
      {"https://xn--a.com/", "<failure>"},     // not valid punycode
      {"https://%C2%AD/", "<failure>"},        // maps to nothing
      {"https://a\u200Db.com/", "<failure>"},  // a joiner out of context
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parsed(input), want) << input;
}

// Domains are mapped as browsers map them (UTS #46, non-transitional, with
// the bidi and joiner checks but without the hyphen, STD3 and DNS length
// rules), so a symbol that IDNA2008 forbids is still a name.
TEST(UrlParser, MapsDomainsTheWayBrowsersDo) {
  const std::string long_label(70, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"https://xn--n3h.com/", "https://xn--n3h.com/"},  // plain ASCII naming a symbol
      {"https://XN--N3H.com/", "https://xn--n3h.com/"},
      {"https://☃.com/", "https://xn--n3h.com/"},
      {"https://✓.example/", "https://xn--fci.example/"},
      {"https://%e2%98%83", "https://xn--n3h/"},  // decoded before mapping
      {"https://xn--zca.ß/", "https://xn--zca.xn--zca/"},
      // No hyphen rules.
      {"https://-x.ß/", "https://-x.xn--zca/"},
      {"https://x-.ß/", "https://x-.xn--zca/"},
      {"https://ab--c.ß/", "https://ab--c.xn--zca/"},
      // No DNS length rules.
      {"https://ß..example/", "https://xn--zca..example/"},
      {"https://" + long_label + "ß.example/", "https://xn--" + long_label + "-ztf.example/"},
      // No STD3 rules: "_" and "*" are kept, the host check refuses the rest.
      {"https://a_b*c☃.com/", "https://xn--a_b*c-nb1c.com/"},
      // Joiners in their context and a right-to-left label that keeps the bidi rule.
      {"https://क्\u200Dष.example/", "https://xn--11b2ezcw70k.example/"},
      {"https://אב.example/", "https://xn--4dbc.example/"},
      // What the standard refuses.
      {"https://a\u200Db.com/", "<failure>"},  // a joiner out of context
      {"https://a\u200Cb.com/", "<failure>"},
      {"https://xn--ab-j1t.com/", "<failure>"},  // the same, spelt in ASCII
      {"https://1א.example/", "<failure>"},      // a right-to-left label starting with a digit
      {"https://abא.example/", "<failure>"},     // left-to-right and right-to-left mixed
      {"https://xn--1-0hc.example/", "<failure>"},
      {"https://xn--a.com/", "<failure>"},  // punycode that decodes to nothing valid
      {"https://xn--/", "<failure>"},
      {"https://xn---.com/", "<failure>"},
      {"https://xn--abc-.com/", "<failure>"},   // decodes to plain ASCII
      {"https://xn--tešla.com/", "<failure>"},  // non-ASCII after "xn--"
      {"https://\u0301a.com/", "<failure>"},    // a label starting with a combining mark
      {"https://%ef%bf%bd.com/", "<failure>"},  // U+FFFD is not allowed
      {"https://a\u2100.com/", "<failure>"},    // maps to "aa/c"
      {"https://a\uFF05.com/", "<failure>"},    // maps to "a%"
      {"https://a\uFF03b.com/", "<failure>"},   // maps to "a#b"
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parsed(input), want) << input;
}

TEST(UrlParser, SerialisesSchemesPortsAndPaths) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com:443", "https://example.com/"},
      {"https://example.com:00443/", "https://example.com/"},
      {"http://example.com:80/a", "http://example.com/a"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"ws://h:80", "ws://h/"},
      {"wss://h:443/x", "wss://h/x"},
      {"ftp://h:21/", "ftp://h/"},
      {"https://h:/", "https://h/"},
      {"https://h:65535/", "https://h:65535/"},
      {"https://h:65536/", "<failure>"},
      {"https://h:12a/", "<failure>"},
      {"https:example.com", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:////example.com", "https://example.com/"},
      {"  https://ex\tam\nple.com/\r\n", "https://example.com/"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/a/%2e%2E/b", "https://h/b"},
      {"https://h/..", "https://h/"},
      {"https://h/a b/ü{x}^", "https://h/a%20b/%C3%BC%7Bx%7D%5E"},
      {"https://h/p?a b'c#d e`", "https://h/p?a%20b%27c#d%20e%60"},
      {"https://h?q", "https://h/?q"},
      {"https://user:pa ss@h/", "https://user:pa%20ss@h/"},
      {"https://:pw@h/", "https://:pw@h/"},
      {"https://@h/", "https://h/"},
      {"https://a@b@c/", "https://a%40b@c/"},
      {"https://user@/", "<failure>"},
      {"https://", "<failure>"},
      {"https://?x", "<failure>"},
      {"http://:80/", "<failure>"},
      {"example.com", "<failure>"},
      {"//example.com", "<failure>"},
      {"1https://x", "<failure>"},
      {"", "<failure>"},
      {"https://h/\xff", "<failure>"},  // not UTF-8
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parsed(input), want) << input;
}

TEST(UrlParser, KeepsOtherSchemesAsGiven) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"SOCKS5H://Proxy.Example:1080", "socks5h://Proxy.Example:1080"},  // opaque host, no default port
      {"socks5://[::1]:1080", "socks5://[::1]:1080"},
      {"socks5://h/?a'b", "socks5://h/?a'b"},
      {"socks5:host:1080", "socks5:host:1080"},
      {"socks5:///x", "socks5:///x"},
      {"mailto:a@b", "mailto:a@b"},
      {"socks5://a b/", "<failure>"},
      {"socks5://a^b/", "<failure>"},
      {"file:///C:/x/../..", "file:///C:/"},
      {"file://localhost/etc", "file:///etc"},
      {"file://C:/x", "file:///C:/x"},
      {"file:c|/a", "file:///c:/a"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parsed(input), want) << input;
}

// By RFC 3986 the parts stay as written: nothing is lower-cased, decoded or
// mapped, an empty port is a port, and each grammar refuses what it lacks.
// A refusal says why, as a form field that names a base URL reports it.
TEST(UrlParser, SaysWhyItRefuses) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"api.example.com/v1", "relative URL without a base"},
      {"/v1/models", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1http://x/", "relative URL without a base"},
      {"https://", "empty host"},
      {"http://:8080/", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://api.example.com:99999/", "invalid port number"},
      {"http://host:8o/", "invalid port number"},
      {"https://256.0.0.1/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://a\u200Db.com/", "invalid international domain name"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://x\xff.com/", "invalid UTF-8"},
  };
  for (const auto& [input, reason] : cases) {
    const auto url = parse_web_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error(), reason) << input;
  }
  // What parses still parses: a host name before a colon is a scheme.
  const auto opaque = parse_web_url("localhost:8080/mcp");
  ASSERT_TRUE(opaque) << opaque.error();
  EXPECT_EQ(opaque->scheme, "localhost");
}

TEST(UriParser, KeepsThePartsAsWritten) {
  const auto uri = parse_uri("HTTPS://User@Ex%41mple.COM:/a/%7e/B.msix?q#f", UriGrammar::Uri);
  ASSERT_TRUE(uri) << uri.error();
  EXPECT_EQ(uri->scheme, "HTTPS");
  EXPECT_TRUE(uri->has_authority);
  EXPECT_TRUE(uri->has_userinfo);
  EXPECT_EQ(uri->host, "Ex%41mple.COM");
  EXPECT_EQ(uri->port, "");
  EXPECT_EQ(uri->path, "/a/%7e/B.msix");

  const auto bare = parse_uri("mailto:x", UriGrammar::Uri);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_authority);
  EXPECT_EQ(bare->host, "");
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "x");

  const auto relative = parse_uri("//h/p", UriGrammar::UriReference);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->scheme, std::nullopt);
  EXPECT_EQ(relative->host, "h");

  const struct {
    std::string_view input;
    bool absolute, uri, reference;
  } cases[] = {
      {"https://h/p", true, true, true},      {"https://h/p#f", false, true, true},   {"/p", false, false, true},
      {"https://h/a b", false, false, false}, {"https://[::1/", false, false, false},
  };
  for (const auto& c : cases) {
    const auto absolute = parse_uri(c.input, UriGrammar::AbsoluteUri);
    const auto uri = parse_uri(c.input, UriGrammar::Uri);
    const auto reference = parse_uri(c.input, UriGrammar::UriReference);
    EXPECT_EQ(absolute.has_value(), c.absolute) << c.input;
    EXPECT_EQ(uri.has_value(), c.uri) << c.input;
    EXPECT_EQ(reference.has_value(), c.reference) << c.input;
    if (!uri) {
      EXPECT_FALSE(uri.error().empty()) << c.input;
    }
  }
}

// ---------------------------------------------------------------------------
// Addresses for logs.

TEST(UrlParser, HostForLogKeepsOnlySchemeHostAndPort) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://user:pw@example.com:443/path?token=x#f", "https://example.com"},
      {"  https://Example.COM:8443/a ", "https://example.com:8443"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://example.com:80/", "http://example.com"},
      {"https://127.1/", "https://127.0.0.1"},
      {"https://bücher.de/x", "https://xn--bcher-kva.de"},
      {"socks5://h:1080", "socks5://h:1080"},
      {"not a url", "<invalid-url>"},
      {"", "<invalid-url>"},
      {"https://", "<invalid-url>"},
      {"file:///etc/passwd", "<invalid-url>"},
      {"mailto:a@b", "<invalid-url>"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(url_host_for_log(input), want) << input;
}

// Queries read as form data, as a page's URLSearchParams reads them.
TEST(UrlParser, ReadsQueriesAsFormData) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string_view query;
    Pairs pairs;
  } rows[] = {
      {"", {}},
      {"initialRoute=%2Favatar-overlay%2Fmain", {{"initialRoute", "/avatar-overlay/main"}}},
      {"a=1&&b=x+y&c", {{"a", "1"}, {"b", "x y"}, {"c", ""}}},
      {"a=b=c&%3D=%26", {{"a", "b=c"}, {"=", "&"}}},
      {"x=%zz%4", {{"x", "%zz%4"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
      {"%E6%97%A5=%e6%9c%ac", {{"\xE6\x97\xA5", "\xE6\x9C\xAC"}}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_form_data(row.query), row.pairs) << row.query;
}

}  // namespace
}  // namespace morva
