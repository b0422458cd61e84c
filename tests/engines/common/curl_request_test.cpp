#include "engines/common/curl_request.hpp"

#include <gtest/gtest.h>

namespace morva_engine {
namespace {

TEST(CurlRules, ProxyArguments) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(curl_proxy_args(NetworkProxy::system(), false), Args{});
  EXPECT_EQ(curl_proxy_args(NetworkProxy::system(), true), Args{"--ssl-no-revoke"});
  EXPECT_EQ(curl_proxy_args(NetworkProxy::direct(), false), (Args{"--proxy", "", "--noproxy", "*"}));
  EXPECT_EQ(curl_proxy_args(NetworkProxy::custom("http://proxy.corp:3128"), true),
            (Args{"--proxy", "http://proxy.corp:3128", "--noproxy", "", "--ssl-no-revoke"}));
}

TEST(CurlRules, OnlyAbsoluteHttpAddressesReachCurl) {
  const std::pair<std::string, bool> cases[] = {
      {"https://mirror.example/latest/win", true},
      {"HTTPS://mirror.example:8443/x?y#z", true},
      {"http://mirror.example/", true},  // curl itself refuses it by protocol
      {"https://user@[::1]:8443/x", true},
      {"-K/etc/passwd", false},
      {"--config=/tmp/x", false},
      {"mirror.example/latest/win", false},
      {"ftp://mirror.example/x", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user@/path", false},
      // Hosts that no resolver would take.
      {"https://[not-an-address]/x", false},
      {"https://exa<mple/x", false},
      {"https://mirror.example/a b", false},
      {"https://mirror.example/\nx", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_fetchable_url(url), ok) << url;
}

TEST(CurlRules, TextFetchArgumentsEndWithTheAddressAfterTheEndOfOptions) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(text_fetch_args(NetworkProxy::direct(), false, "-K/etc/passwd"),
            (Args{"--proxy", "", "--noproxy", "*", "-fsSL", "--proto", "=https", "--proto-redir", "=https",
                  "--connect-timeout", "20", "--max-time", "60", "--max-filesize", "8388608", "--", "-K/etc/passwd"}));
}

TEST(Utf8Errors, DescribedAsAStrictDecoderDoes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plain ascii", std::nullopt},
      {"\xEF\xBB\xBFZo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong
      {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // a surrogate
      {"x\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"\xF5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& [bytes, description] : cases) EXPECT_EQ(describe_utf8_error(bytes), description) << bytes;
}

}  // namespace
}  // namespace morva_engine
