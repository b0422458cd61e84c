#include "src/app/win/release_catalog.hpp"

#include <map>

#include <gtest/gtest.h>

#include "tests/support/release_listing.hpp"

namespace morva {
namespace {

using json::Json;
using testing::asset_digest;
using testing::asset_json;
using testing::asset_url;
using testing::release_json;
using testing::release_page;

const CodeHost kHost{"https://api.code.test", "code.test", {}};
const std::string kWeb = "https://code.test";

// Parts of one or two digits joined by dots, `length` bytes long.
std::string dotted(size_t length) {
  std::string text = length % 2 ? "111" : "11";
  while (text.size() < length) text += ".1";
  return text;
}

TEST(ReleaseTag, Rule) {
  const std::string form = "GitHub Release tag 不是受支持的 morva-app-* 格式";
  const std::string version = "GitHub Release tag 中的版本号无效";
  const struct {
    std::string tag;
    std::optional<std::string> result;  // the version, or the error text
    bool ok;
  } cases[] = {
      {"morva-app-26.305.950", "26.305.950", true},
      {"morva-app-007.1", "007.1", true},
      {"morva-app-1", "1", true},
      {"morva-app-" + std::string(12, '9'), std::string(12, '9'), true},
      {"morva-ap", form, false},
      {"Morva-app-1.2", form, false},
      {"v1.2.3", form, false},
      {"morva-app-", version, false},
      {"morva-app-.1", version, false},
      {"morva-app-1.", version, false},
      {"morva-app-1..2", version, false},
      {"morva-app-1.2a", version, false},
      {"morva-app-" + std::string(13, '1'), version, false},
      {"morva-app-" + std::string(63, '1') + ".1", version, false},
      {"morva-app-" + dotted(64), dotted(64), true},
      {"morva-app-" + dotted(65), version, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_release_tag(c.tag);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.tag;
    EXPECT_EQ(c.ok ? *parsed : parsed.error().message, *c.result) << c.tag;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().kind, AppError::Kind::Engine);
    }
  }
}

TEST(ReleaseAsset, Classification) {
  using A = PackageArchitecture;
  using F = PackageFormat;
  const struct {
    std::string name;
    std::optional<ReleaseAssetClass> expected;
  } cases[] = {
      {"Morva-mac-x64.dmg", ReleaseAssetClass{std::nullopt, A::X64, F::Dmg}},
      {"Morva-mac-arm64.dmg", ReleaseAssetClass{std::nullopt, A::Arm64, F::Dmg}},
      {"Morva-darwin-arm64-1.4.2.zip", ReleaseAssetClass{std::nullopt, A::Arm64, F::Zip}},
      {"Morva-darwin-x64-1.4.2.zip", ReleaseAssetClass{std::nullopt, A::X64, F::Zip}},
      {"Morva-darwin-x64-1.4.3.zip", std::nullopt},
      {"morva-mac-x64.dmg", std::nullopt},
      {"Tavren.Morva_26.305.950.0_x64__m7r2kq0vx9h3t.Msix", ReleaseAssetClass{"26.305.950.0", A::X64, F::Msix}},
      {"Tavren.Morva_1.2.3.65535_arm64__m7r2kq0vx9h3t.Msix", ReleaseAssetClass{"1.2.3.65535", A::Arm64, F::Msix}},
      {"Tavren.Morva_01.2.3.4_x64__m7r2kq0vx9h3t.Msix", ReleaseAssetClass{"01.2.3.4", A::X64, F::Msix}},
      {"Tavren.Morva_1.2.3.4_x64__m7r2kq0vx9h3t.msix", std::nullopt},
      {"Tavren.Morva_1.2.3.4.5_x64__m7r2kq0vx9h3t.Msix", std::nullopt},
      {"Tavren.Morva_1.2.3.65536_x64__m7r2kq0vx9h3t.Msix", std::nullopt},
      {"Tavren.Morva_1.2.3_x64__m7r2kq0vx9h3t.Msix", std::nullopt},
      {"Tavren.Morva_1.2.3.4_x86__m7r2kq0vx9h3t.Msix", std::nullopt},
      {"Tavren.Morva_1.2.3.4__m7r2kq0vx9h3t.Msix", std::nullopt},
      {"Tavren.Morva_1.2.3.4-x64__m7r2kq0vx9h3t.Msix", std::nullopt},
      {"Tavren.Morva___m7r2kq0vx9h3t.Msix", std::nullopt},
      {"Tavren.Morva_1.2.+3.4_x64__m7r2kq0vx9h3t.Msix", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_release_asset(c.name, "1.4.2"), c.expected) << c.name;
}

TEST(ReleaseAsset, DownloadAddress) {
  const std::string tag = "morva-app-1.4.2";
  const std::string name = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t.Msix";
  const std::string good = asset_url(kWeb, tag, name);
  const std::string unexpected = "GitHub Release 返回了非预期的资产 URL，拒绝安装";
  const struct {
    std::string url;
    std::optional<std::string> error;
  } cases[] = {
      {good, std::nullopt},
      {asset_url("https://CODE.test", tag, name), std::nullopt},
      {asset_url("https://code.test:443", tag, name), std::nullopt},
      // The service's own addresses carry neither a port nor credentials.
      {asset_url("https://code.test:8443", tag, name), unexpected},
      {asset_url("https://user@code.test", tag, name), unexpected},
      {asset_url("https://user:secret@code.test", tag, name), unexpected},
      {asset_url("https://:secret@code.test", tag, name), unexpected},
      {good + "?x=1", unexpected},
      {good + "?", unexpected},
      {good + "#top", unexpected},
      {asset_url(kWeb, "morva-app-1.4.1", name), unexpected},
      {"https://code.test/fennick/other-mirror/releases/download/" + tag + "/" + name, unexpected},
      {asset_url("http://code.test", tag, name), unexpected},
      {asset_url("https://other.test", tag, name), unexpected},
      {asset_url("https://code.test.evil", tag, name), unexpected},
      {asset_url(kWeb, tag, name) + "/", unexpected},
      {"https://code.test/fennick/morva-app-mirror/releases/download/" + tag + "/../" + tag + "/" + name, std::nullopt},
      {"https:// bad", "GitHub Release 资产 URL 无效: invalid URL"},
  };
  for (const auto& c : cases) {
    const auto checked = validate_release_asset_url(c.url, tag, name, kHost);
    ASSERT_EQ(checked.has_value(), !c.error) << c.url;
    if (c.error) {
      EXPECT_EQ(checked.error().message, *c.error) << c.url;
    } else {
      // Whatever the spelling, the address handed on is the one checked.
      EXPECT_EQ(*checked, good) << c.url;
    }
  }
  // A service standing in on a port of its own: that port and no other.
  CodeHost standin = kHost;
  standin.web_port = 8443;
  const auto on_port = validate_release_asset_url(asset_url("https://code.test:8443", tag, name), tag, name, standin);
  ASSERT_TRUE(on_port.has_value());
  EXPECT_EQ(*on_port, asset_url("https://code.test:8443", tag, name));
  EXPECT_FALSE(validate_release_asset_url(asset_url("https://code.test:8444", tag, name), tag, name, standin));
  EXPECT_FALSE(validate_release_asset_url(good, tag, name, standin));
}

// The listing from pages kept in a map; every request is recorded.
struct Pages {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> asked;

  ReleaseFetcher fetcher() {
    return [this](const std::string& url) -> Expected<std::string, AppError> {
      asked.push_back(url);
      const auto found = bodies.find(url);
      if (found == bodies.end()) return std::unexpected(AppError::engine("curl failed for host=x exit=22"));
      return found->second;
    };
  }
  void page(size_t n, const Json& body) { bodies[release_page_url(kHost, n)] = body.dump(); }
};

TEST(HistoricalCatalog, PagesUntilAShortOrEmptyPage) {
  const struct {
    std::vector<size_t> sizes;  // releases on pages 1, 2, ...
    size_t requests;
    std::optional<std::string> error;
  } cases[] = {
      {{0}, 1, std::nullopt},
      {{7}, 1, std::nullopt},
      {{100, 0}, 2, std::nullopt},
      {{100, 3}, 2, std::nullopt},
      {std::vector<size_t>(49, 100), 50, std::nullopt},  // page 50 empty
  };
  for (const auto& c : cases) {
    Pages pages;
    size_t first = 1;
    for (size_t n = 0; n < c.sizes.size(); ++n) {
      pages.page(n + 1, release_page(kWeb, first, c.sizes[n]));
      first += c.sizes[n];
    }
    if (c.sizes.size() == 49) pages.page(50, Json::array());
    const auto catalog =
        fetch_historical_releases(PackagePlatform::Windows, PackageArchitecture::X64, kHost, pages.fetcher());
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
    EXPECT_EQ(pages.asked.size(), c.requests);
    EXPECT_EQ(catalog->releases.size(), first - 1);
    if (!catalog->releases.empty()) {
      EXPECT_EQ(catalog->releases.front().tag, "morva-app-1.0");
    }
  }
  EXPECT_EQ(release_page_url(kHost, 1), "https://api.code.test/repos/fennick/morva-app-mirror/releases?per_page=100");
  EXPECT_EQ(release_page_url(kHost, 2),
            "https://api.code.test/repos/fennick/morva-app-mirror/releases?per_page=100&page=2");
}

TEST(HistoricalCatalog, FiftyFullPagesAreRefusedWholeAndNinetyNineAreListed) {
  for (const size_t last : {size_t{99}, size_t{100}}) {
    Pages pages;
    for (size_t n = 1; n <= 50; ++n) pages.page(n, release_page(kWeb, (n - 1) * 100 + 1, n == 50 ? last : 100));
    const auto catalog =
        fetch_historical_releases(PackagePlatform::Windows, PackageArchitecture::X64, kHost, pages.fetcher());
    EXPECT_EQ(pages.asked.size(), 50u);
    if (last == 99) {
      ASSERT_TRUE(catalog.has_value());
      EXPECT_EQ(catalog->releases.size(), 4999u);
    } else {
      ASSERT_FALSE(catalog.has_value());
      EXPECT_EQ(catalog.error().message, "GitHub Releases 超过 5000 条安全分页上限，拒绝返回不完整版本列表");
    }
  }
}

TEST(HistoricalCatalog, FetchAndParseErrorsEndTheListing) {
  Pages pages;
  pages.page(1, release_page(kWeb, 1, 100));
  auto failed = fetch_historical_releases(PackagePlatform::Windows, PackageArchitecture::X64, kHost, pages.fetcher());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "curl failed for host=x exit=22");

  const struct {
    std::string body;
    std::string error;
  } bad[] = {
      {R"({"tag_name":"morva-app-1"})", "解析 GitHub Releases 响应失败: invalid type: map, expected a sequence"},
      {R"([{"draft":false}])", "解析 GitHub Releases 响应失败: missing field `tag_name`"},
      {R"([{"tag_name":"a","tag_name":"b"}])", "解析 GitHub Releases 响应失败: duplicate field `tag_name`"},
      {R"([{"tag_name":"a","assets":[{"name":"x","browser_download_url":"u"}]}])",
       "解析 GitHub Releases 响应失败: missing field `size`"},
      {R"([{"tag_name":"a","assets":[{"name":"x","browser_download_url":"u","size":-1}]}])",
       "解析 GitHub Releases 响应失败: invalid"},
  };
  for (const auto& c : bad) {
    Pages one;
    one.bodies[release_page_url(kHost, 1)] = c.body;
    const auto catalog =
        fetch_historical_releases(PackagePlatform::Windows, PackageArchitecture::X64, kHost, one.fetcher());
    ASSERT_FALSE(catalog.has_value()) << c.body;
    EXPECT_EQ(catalog.error().message.substr(0, c.error.size()), c.error) << c.body;
  }
}

TEST(HistoricalCatalog, KeepsOnlyInstallableReleasesAndAssetsInOrder) {
  const std::string tag = "morva-app-2.0";
  const std::string msix = "Tavren.Morva_2.0.0.0_x64__m7r2kq0vx9h3t.Msix";
  const std::string arm = "Tavren.Morva_2.0.0.0_arm64__m7r2kq0vx9h3t.Msix";
  const std::string msix2 = "Tavren.Morva_2.0.0.1_x64__m7r2kq0vx9h3t.Msix";
  auto asset = [&](const std::string& name, std::optional<std::string> digest = asset_digest()) {
    return asset_json(name, asset_url(kWeb, tag, name), 42, digest);
  };
  Json listing = Json::array({
      release_json(tag, Json::array({asset("Morva-mac-x64.dmg"), asset(arm), asset(msix),
                                     asset(msix2, "sha256:" + std::string(64, 'F')), asset("SHA256SUMS.txt")})),
      release_json("morva-app-2.1", Json::array({asset(msix)}), false, true),
      release_json("morva-app-2.2", Json::array({asset(msix)}), true),
      release_json("morva-app-2..3", Json::array({asset(msix)})),
      release_json("morva-app-3.0", Json::array({asset("Morva-mac-x64.dmg"), asset(arm)})),
      release_json(tag, Json::array({
                            asset(msix, std::nullopt),
                            asset(msix, "sha1:" + std::string(40, 'a')),
                            asset(msix, "sha256:" + std::string(63, 'a')),
                            asset_json(msix, asset_url(kWeb, tag, msix) + "?raw=1", 1, asset_digest()),
                            asset_json(msix, asset_url(kWeb, "morva-app-9", msix), 1, asset_digest()),
                        })),
  });
  Json published = listing;
  published[0].erase("published_at");
  Pages pages;
  pages.page(1, published);
  const auto catalog =
      fetch_historical_releases(PackagePlatform::Windows, PackageArchitecture::X64, kHost, pages.fetcher());
  ASSERT_TRUE(catalog.has_value());
  const Json expected = Json::parse(R"({"repository":"fennick/morva-app-mirror","platform":"windows",)"
                                    R"("architecture":"x64","releases":[{"tag":"morva-app-2.0","version":"2.0",)"
                                    R"("publishedAt":null,"assets":[)"
                                    R"({"name":"Tavren.Morva_2.0.0.0_x64__m7r2kq0vx9h3t.Msix","size":42,)"
                                    R"("architecture":"x64","format":"msix","packageVersion":"2.0.0.0"},)"
                                    R"({"name":"Tavren.Morva_2.0.0.1_x64__m7r2kq0vx9h3t.Msix","size":42,)"
                                    R"("architecture":"x64","format":"msix","packageVersion":"2.0.0.1"}]}]})");
  EXPECT_EQ(json::to_json(*catalog), expected);
  // The same listing for arm64 keeps the arm64 package.
  const auto arm_catalog =
      fetch_historical_releases(PackagePlatform::Windows, PackageArchitecture::Arm64, kHost, pages.fetcher());
  ASSERT_TRUE(arm_catalog.has_value());
  // (The arm64 asset of morva-app-3.0 points at the download of 2.0.)
  ASSERT_EQ(arm_catalog->releases.size(), 1u);
  EXPECT_EQ(arm_catalog->releases[0].assets.at(0).name, arm);
}

}  // namespace
}  // namespace morva
