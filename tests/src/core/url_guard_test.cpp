#include "src/core/url_guard.hpp"

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::LogCapture;

// Every test gets its own home, though these checks touch no file.
class UrlGuard : public ::testing::Test {
 protected:
  IsolatedHome home_;
};

// A result as one comparable text: "ok <value>" or "refused <message>".
template <class E>
std::string outcome(const Expected<std::string, E>& result) {
  return result ? "ok " + *result : "refused " + std::string(message(result.error()));
}

// ---------------------------------------------------------------------------
// The custom release source.

struct Case {
  std::string_view input;
  std::string_view want;  // "ok <canonical form>" or "refused <message>"
};

TEST_F(UrlGuard, CustomSourceAcceptsPublicHttpsNamesInCanonicalForm) {
  const Case cases[] = {
      {"  https://example.com/repo  ", "ok https://example.com/repo"},
      {"https://example.com", "ok https://example.com/"},
      {"https://example.com:443/x", "ok https://example.com/x"},
      {"https://example.com:8443", "ok https://example.com:8443/"},
      {"HTTPS://Mirror.Example.COM/a/b?c=d#e", "ok https://mirror.example.com/a/b?c=d#e"},
      {"https://Bücher.example/", "ok https://xn--bcher-kva.example/"},
      {"https://☃.com/", "ok https://xn--n3h.com/"},
      {"https://xn--n3h.com/", "ok https://xn--n3h.com/"},
      {"https://local/", "ok https://local/"},
      {"https://internal/", "ok https://internal/"},
      {"https://home.arpa/", "ok https://home.arpa/"},
      {"https://mylocalhost/", "ok https://mylocalhost/"},
      {"https://printer.local.example.com/", "ok https://printer.local.example.com/"},
      {"https://example.com./", "ok https://example.com./"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_custom_source_url(c.input)), c.want) << c.input;
}

TEST_F(UrlGuard, CustomSourceRefusesBadTextBeforeParsing) {
  const Case cases[] = {
      {"", "refused 自定义源不能为空"},
      {" \t\n", "refused 自定义源不能为空"},
      {"\u3000\u00A0", "refused 自定义源不能为空"},
      {"https://exa mple.com/", "refused 无法解析该 URL"},
      {"https://example.com/a\tb", "refused 无法解析该 URL"},  // a browser would drop the tab
      {"https://exam\nple.com/", "refused 无法解析该 URL"},
      {"https://example.com\\@evil.com/", "refused 无法解析该 URL"},
      {"https://example.com/a\u00A0b", "refused 无法解析该 URL"},
      {"https://example.com/a\u0085b", "refused 无法解析该 URL"},
      {"https://example.com/a\u0090b", "refused 无法解析该 URL"},  // a C1 control
      {"https://example.com/a\u2028b", "refused 无法解析该 URL"},
      {"https://example.com/\x7F", "refused 无法解析该 URL"},
      {"https://example.com/\xC3", "refused 无法解析该 URL"},  // cut UTF-8
      {"https://", "refused 自定义源缺少有效主机名"},
      {"HTTPS:///path", "refused 自定义源缺少有效主机名"},
      {"https:///", "refused 自定义源缺少有效主机名"},
      {"https://./", "refused 自定义源缺少有效主机名"},
      // Refused by the parser.
      {"example.com", "refused 无法解析该 URL"},
      {"https://foo.1/", "refused 无法解析该 URL"},
      {"https://[::1/", "refused 无法解析该 URL"},
      {"https://example.com:99999/", "refused 无法解析该 URL"},
      {"https://evil.com／/", "refused 无法解析该 URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_custom_source_url(c.input)), c.want) << c.input;
}

TEST_F(UrlGuard, CustomSourceRefusesOtherSchemesAndCredentials) {
  const Case cases[] = {
      {"http://example.com/", "refused 自定义源必须是 https:// 链接"},
      {"ftp://example.com/", "refused 自定义源必须是 https:// 链接"},
      {"wss://example.com/", "refused 自定义源必须是 https:// 链接"},
      {"file:///C:/feed", "refused 自定义源必须是 https:// 链接"},
      {"https://user@example.com/", "refused 自定义源不能包含用户名/密码"},
      {"https://:secret@example.com/", "refused 自定义源不能包含用户名/密码"},
      {"https://user:secret@example.com/", "refused 自定义源不能包含用户名/密码"},
      // Credentials are checked before the host.
      {"https://user@127.0.0.1/", "refused 自定义源不能包含用户名/密码"},
      {"https://admin@localhost/", "refused 自定义源不能包含用户名/密码"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_custom_source_url(c.input)), c.want) << c.input;
}

TEST_F(UrlGuard, CustomSourceRefusesLocalAddressesInEveryForm) {
  const std::string_view local[] = {
      "https://127.0.0.1/",
      "https://10.1.2.3/",
      "https://172.31.255.255/",
      "https://192.168.0.1/",
      "https://169.254.1.1/",
      "https://100.64.0.1/",
      "https://198.19.0.1/",
      "https://0.0.0.0/",
      // The same addresses as a browser also reads them.
      "https://127.1/",
      "https://0x7f.1/",
      "https://2130706433/",
      "https://0177.1/",
      "https://0/",
      "https://10.1/",
      "https://0xc0.0xa8.0x1.0x1/",
      "https://１２７．０．０．１/",
      "https://127.0.0.%31/",
      // IPv6.
      "https://[::1]/",
      "https://[fd00::1]/",
      "https://[fe80::1]/",
      "https://[2001:db8::1]/",
      "https://[::]/",
      "https://[::ffff:192.168.1.1]/",
      "https://[::ffff:c0a8:101]/",
      "https://[0:0:0:0:0:ffff:7f00:1]/",
      "https://[FC00::]:8443/",
      // Names.
      "https://localhost/",
      "https://LOCALHOST/",
      "https://localhost./",
      "https://localhost../",
      "https://printer.local/",
      "https://PRINTER.LOCAL./",
      "https://app.localhost/",
      "https://svc.internal/",
      "https://nas.home.arpa/",
      "https://ｌｏｃａｌｈｏｓｔ/",
      "https://%6Cocalhost/",
      "https://localhost:8443/x",
  };
  for (const auto input : local)
    EXPECT_EQ(outcome(validate_custom_source_url(input)), "refused 自定义源不能使用本机 / 内网地址") << input;
}

TEST_F(UrlGuard, CustomSourceRefusesPublicIpLiterals) {
  const std::string_view literals[] = {
      "https://1.2.3.4/",   "https://172.32.0.1/",       "https://100.128.0.1/", "https://198.20.0.1/",
      "https://0.0.0.1/",   "https://169.255.0.1/",      "https://0x01020304/",  "https://1.2.3.4:8443/x",
      "https://[2a01::1]/", "https://[::ffff:1.2.3.4]/", "https://[fec0::1]/",   "https://[2001:db9::1]/",
  };
  for (const auto input : literals)
    EXPECT_EQ(outcome(validate_custom_source_url(input)), "refused 自定义源不能直接使用 IP 地址，请用域名") << input;
}

// ---------------------------------------------------------------------------
// The custom proxy.

TEST_F(UrlGuard, ProxyAcceptsLocalAndRemoteProxies) {
  const Case cases[] = {
      {"http://127.0.0.1:7890", "ok http://127.0.0.1:7890/"},
      {" http://127.0.0.1:7890/ ", "ok http://127.0.0.1:7890/"},
      {"SOCKS5H://127.0.0.1:1080", "ok socks5h://127.0.0.1:1080"},
      {"socks5://localhost:1080", "ok socks5://localhost:1080"},
      {"https://Proxy.Example", "ok https://proxy.example/"},
      {"http://[::1]:3128", "ok http://[::1]:3128/"},
      {"http://192.168.1.1:80", "ok http://192.168.1.1/"},
      {"http://127.1:7890", "ok http://127.0.0.1:7890/"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_proxy_url(c.input)), c.want) << c.input;
}

TEST_F(UrlGuard, ProxyRefusals) {
  const Case cases[] = {
      {"", "refused 代理不能为空"},
      {" \u3000 ", "refused 代理不能为空"},
      {"http://pro xy:1", "refused 代理地址无法解析"},
      {"http://proxy\\x", "refused 代理地址无法解析"},
      {"127.0.0.1:7890", "refused 代理地址无法解析"},
      {"http://", "refused 代理地址无法解析"},
      {"http://proxy:99999", "refused 代理地址无法解析"},
      {"ftp://proxy.example", "refused 代理协议必须是 http、https、socks5 或 socks5h"},
      {"socks4://proxy.example", "refused 代理协议必须是 http、https、socks5 或 socks5h"},
      {"localhost:7890", "refused 代理协议必须是 http、https、socks5 或 socks5h"},  // "localhost" is read as the scheme
      {"http://user@127.0.0.1:7890", "refused 代理地址不能包含用户名/密码"},
      {"socks5://user:pw@127.0.0.1:1080", "refused 代理地址不能包含用户名/密码"},
      {"http://:pw@proxy", "refused 代理地址不能包含用户名/密码"},
      {"socks5:proxy:1080", "refused 代理地址缺少有效主机名"},
      {"socks5:///x", "refused 代理地址缺少有效主机名"},
      {"socks5h://", "refused 代理地址缺少有效主机名"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_proxy_url(c.input)), c.want) << c.input;
}

TEST_F(UrlGuard, SettingsProxyCheckLogsRejectionWithoutTheAddress) {
  LogCapture log;
  const auto refused = check_settings_proxy_url("ftp://proxy.example", "settings");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AppError::Kind::Engine);
  EXPECT_EQ(refused.error().message, "代理协议必须是 http、https、socks5 或 socks5h");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[WARN] [morva_app_manager_lib::commands] ")) << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with(
      "] url_guard rejected settings proxy reason=代理协议必须是 http、https、socks5 或 socks5h"))
      << log.lines()[0];

  // A password in the refused address never reaches the log.
  const auto with_password = check_settings_proxy_url("http://me:hunter2@proxy:8080", "manager updater");
  ASSERT_FALSE(with_password);
  EXPECT_EQ(with_password.error().message, "代理地址不能包含用户名/密码");
  EXPECT_TRUE(log.contains("url_guard rejected manager updater proxy reason=代理地址不能包含用户名/密码"));
  EXPECT_FALSE(log.contains("hunter2"));
}

TEST_F(UrlGuard, SettingsProxyCheckPassesTheCanonicalFormSilently) {
  LogCapture log;
  EXPECT_EQ(check_settings_proxy_url("HTTP://127.0.0.1:7890", "settings").value(), "http://127.0.0.1:7890/");
  EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------------------
// Architecture names and release digests.

TEST_F(UrlGuard, ParseArchKnowsTheCommonSpellings) {
  const std::pair<std::string_view, std::optional<ReleaseArch>> cases[] = {
      {"x64", ReleaseArch::X64},     {" AMD64\t", ReleaseArch::X64},  {"X86_64", ReleaseArch::X64},
      {"arm64", ReleaseArch::Arm64}, {"AArch64", ReleaseArch::Arm64}, {"\u3000ARM64\u3000", ReleaseArch::Arm64},
      {"x86", std::nullopt},         {"arm", std::nullopt},           {"", std::nullopt},
      {"x64 arm64", std::nullopt},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parse_arch(input), want) << input;
  EXPECT_EQ(to_string(ReleaseArch::X64), "x64");
  EXPECT_EQ(to_string(ReleaseArch::Arm64), "arm64");
}

TEST_F(UrlGuard, Sha256DigestIsReadStrictly) {
  const std::string hex(64, 'A');
  const std::string missing = "GitHub 资产 Morva-x64.msix 缺少 SHA-256 digest";
  const std::string invalid = "GitHub 资产 Morva-x64.msix 的 SHA-256 digest 无效";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"sha256:" + hex, "ok " + std::string(64, 'a')},
      {"sha256:0123456789abcdefABCDEF" + std::string(42, '0'), "ok 0123456789abcdefabcdef" + std::string(42, '0')},
      {std::nullopt, missing},
      {"", missing},
      {"sha256", missing},
      {"SHA256:" + hex, missing},
      {"sha512:" + hex, missing},
      {"sha256:", invalid},
      {"sha256:" + std::string(63, 'a'), invalid},
      {"sha256:" + std::string(65, 'a'), invalid},
      {"sha256:" + std::string(63, 'a') + "g", invalid},
      {"sha256:" + std::string(63, 'a') + " ", invalid},
  };
  for (const auto& [digest, want] : cases) {
    const GithubAsset asset{
        .name = "Morva-x64.msix", .browser_download_url = "https://example.com/a", .size = 1, .digest = digest};
    const auto result = parse_sha256_digest(asset);
    if (result) {
      EXPECT_EQ("ok " + *result, want) << digest.value_or("<none>");
    } else {
      EXPECT_EQ(result.error().kind, AppError::Kind::Engine);
      EXPECT_EQ(result.error().message, want) << digest.value_or("<none>");
    }
  }
}

TEST_F(UrlGuard, GithubAssetIsReadFromTheReleasesListing) {
  const auto listing = json::parse(R"({
    "url": "https://api.example/assets/1", "id": 1, "name": "Morva-arm64.msix",
    "content_type": "application/octet-stream", "size": 183500800,
    "digest": "sha256:)" + std::string(64, 'b') +
                                   R"(",
    "browser_download_url": "https://example.com/download/Morva-arm64.msix"
  })");
  ASSERT_TRUE(listing);
  const auto asset = read_github_asset(*listing);
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->name, "Morva-arm64.msix");
  EXPECT_EQ(asset->browser_download_url, "https://example.com/download/Morva-arm64.msix");
  EXPECT_EQ(asset->size, 183500800u);
  EXPECT_EQ(parse_sha256_digest(*asset).value(), std::string(64, 'b'));

  // Older assets carry no digest: null and a missing key read alike.
  for (const char* text : {R"({"name":"a","browser_download_url":"u","size":0,"digest":null})",
                           R"({"name":"a","browser_download_url":"u","size":0})"}) {
    const auto old = read_github_asset(*json::parse(text));
    ASSERT_TRUE(old) << text;
    EXPECT_EQ(old->digest, std::nullopt);
  }

  EXPECT_EQ(read_github_asset(*json::parse(R"({"name":"a","browser_download_url":"u"})")).error(),
            "missing field `size`");
  EXPECT_FALSE(read_github_asset(*json::parse(R"({"name":"a","browser_download_url":"u","size":-1})")));
  EXPECT_FALSE(read_github_asset(*json::parse(R"(["a"])")));
}

}  // namespace
}  // namespace morva
