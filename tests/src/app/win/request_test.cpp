#include "src/app/win/request.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

constexpr std::string_view kBuiltinBase = "https://updates.builtin.example";

SourceEndpoints builtin() { return source_endpoints(kBuiltinBase); }

AppSettings custom_source(std::string url) {
  AppSettings settings;
  settings.source = UpdateSource::Custom;
  settings.custom_url = std::move(url);
  return settings;
}

TEST(WindowsSourceEndpoints, BuiltInSourcesAreServedUnchanged) {
  // A built-in set that differs from its own base shows that it is returned
  // as it is, not rebuilt.
  SourceEndpoints held = builtin();
  held.win = "https://held.example/win";
  for (UpdateSource source : {UpdateSource::Auto, UpdateSource::Mirror, UpdateSource::Official}) {
    AppSettings settings;
    settings.source = source;
    settings.custom_url = "http://ignored";
    EXPECT_EQ(windows_source_endpoints(settings, kBuiltinBase, held), held) << to_string(source);
  }
  EXPECT_EQ(windows_source_endpoints(custom_source("  \t"), kBuiltinBase, held), builtin());
}

TEST(WindowsSourceEndpoints, CustomAddressesComeDownToTheirBase) {
  const struct {
    const char* url;
    const char* base;
  } cases[] = {
      {"https://mirror.example.com", "https://mirror.example.com"},
      {"https://mirror.example.com/", "https://mirror.example.com"},
      {"https://Mirror.EXAMPLE.com:443/Feed/latest/win-x64/", "https://mirror.example.com/Feed"},
      {"https://mirror.example.com/feed/latest/manifest", "https://mirror.example.com/feed"},
      {"https://mirror.example.com/feed/", "https://mirror.example.com/feed"},
      {"https://mirror.example.com/feed//latest/checksums", "https://mirror.example.com/feed"},
      {"https://mirror.example.com/feed/latest/win-unpacked", "https://mirror.example.com/feed"},
      {"https://mirror.example.com/feed/latest/win-arm64", "https://mirror.example.com/feed"},
      {"https://mirror.example.com/feed/latest/win", "https://mirror.example.com/feed"},
      {"https://mirror.example.com/latest", "https://mirror.example.com"},
      // Only one ending goes, and only in its own letter case.
      {"https://mirror.example.com/feed/latest/latest", "https://mirror.example.com/feed/latest"},
      {"https://mirror.example.com/feed/Latest/Manifest", "https://mirror.example.com/feed/Latest/Manifest"},
      {"https://mirror.example.com:8443/feed", "https://mirror.example.com:8443/feed"},
  };
  for (const auto& c : cases) {
    auto endpoints = windows_source_endpoints(custom_source(c.url), kBuiltinBase, builtin());
    ASSERT_TRUE(endpoints) << c.url << ": " << endpoints.error().message;
    EXPECT_EQ(*endpoints, source_endpoints(c.base)) << c.url;
  }
}

TEST(WindowsSourceEndpoints, RejectedCustomAddressesAnswerTheirReason) {
  const struct {
    const char* url;
    const char* reason;
  } cases[] = {
      {"http://mirror.example.com", "自定义源必须是 https:// 链接"},
      {"https://192.168.1.10/feed", "自定义源不能使用本机 / 内网地址"},
      {"https://8.8.8.8/feed", "自定义源不能直接使用 IP 地址，请用域名"},
      {"https://user:pass@mirror.example.com", "自定义源不能包含用户名/密码"},
      {"https://printer.local/feed", "自定义源不能使用本机 / 内网地址"},
  };
  for (const auto& c : cases) {
    auto endpoints = windows_source_endpoints(custom_source(c.url), kBuiltinBase, builtin());
    ASSERT_FALSE(endpoints) << c.url;
    EXPECT_EQ(endpoints.error().kind, AppError::Kind::Engine) << c.url;
    EXPECT_EQ(endpoints.error().message, c.reason) << c.url;
  }
}

TEST(WindowsUpdateProxy, ModesAndRejections) {
  using morva_win_engine::NetworkProxy;
  AppSettings settings;
  EXPECT_EQ(windows_update_proxy(settings), NetworkProxy::system());
  settings.proxy_mode = ProxyMode::Direct;
  settings.custom_proxy_url = "not looked at";
  EXPECT_EQ(windows_update_proxy(settings), NetworkProxy::direct());
  settings.proxy_mode = ProxyMode::Custom;
  settings.custom_proxy_url = "socks5h://127.0.0.1:1080";
  auto accepted = windows_update_proxy(settings);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->kind, NetworkProxy::Kind::Custom);
  const struct {
    const char* url;
    const char* reason;
  } rejected[] = {
      {"", "代理不能为空"},
      {"ftp://proxy.example:21", "代理协议必须是 http、https、socks5 或 socks5h"},
      {"http://user:secret@proxy.example:8080", "代理地址不能包含用户名/密码"},
  };
  for (const auto& c : rejected) {
    settings.custom_proxy_url = c.url;
    auto proxy = windows_update_proxy(settings);
    ASSERT_FALSE(proxy) << c.url;
    EXPECT_EQ(proxy.error().message, c.reason) << c.url;
  }
}

TEST(WindowsInstallMode, OnlyTheExactWordPortable) {
  AppSettings settings;
  EXPECT_EQ(windows_install_mode(settings), "msix");
  settings.windows_install_mode = "portable";
  EXPECT_EQ(windows_install_mode(settings), "portable");
  settings.windows_install_mode = "Portable";
  EXPECT_EQ(windows_install_mode(settings), "msix");
}

TEST(PackageUrlForArchitecture, LabelsPickTheirEndpoint) {
  const SourceEndpoints endpoints = builtin();
  const struct {
    std::optional<std::string> label;
    const std::string& expected;
  } cases[] = {
      {"x64", endpoints.win_x64},
      {"AMD64", endpoints.win_x64},
      {"x86_64", endpoints.win_x64},
      {" ARM64 ", endpoints.win_arm64},
      {"aarch64", endpoints.win_arm64},
      {"x86", endpoints.win},
      {"", endpoints.win},
      {std::nullopt, endpoints.win},
  };
  for (const auto& c : cases)
    EXPECT_EQ(package_url_for_architecture(endpoints, c.label), c.expected) << c.label.value_or("<none>");
}

}  // namespace
}  // namespace morva
