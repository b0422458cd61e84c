/*
 * Tests how a chosen release asset, or a package file on disk, becomes a checked package record.
 * Selection vets the asset name, fetches the release by its tag and takes digest, size and
 * addresses from the matching asset; a second step compares that digest with the release's
 * checksum file, if there is one. A local file yields the same kind of record, and a last check
 * compares a file's bytes with an expected digest. The remote cases run on an in-memory fetcher
 * that records each request, which shows whether a refusal came before or after the release was
 * fetched.
 */
#include "src/app/win/release_asset.hpp"

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "engines/win/fetch/download.hpp"
#include "tests/support/release_listing.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using json::Json;
using testing::asset_json;
using testing::asset_url;
using testing::kMirrorAsset;
using testing::kMirrorTag;
using testing::release_json;

const CodeHost kHost{"https://api.code.test", "code.test", {}};
const std::string kWeb = "https://code.test";
// 64 hex digits in mixed case, so that the tests can see the digest being lower-cased on its way
// into the package.
const std::string kDigest = std::string(32, 'a') + std::string(32, 'B');

struct Api {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> asked;
  // The returned function keeps a pointer to this object, so the Api must outlive it and stay
  // where it is.
  ReleaseFetcher fetcher() {
    return [this](const std::string& url) -> Expected<std::string, AppError> {
      // Recorded before the lookup, so a request without a prepared answer is counted too.
      asked.push_back(url);
      const auto found = bodies.find(url);
      if (found == bodies.end()) return std::unexpected(AppError::engine("curl failed for host=x exit=22"));
      return found->second;
    };
  }
  // The address the selection has to ask for, letter by letter; a request for another one finds no
  // body and fails.
  std::string release_url(const std::string& tag = kMirrorTag) const {
    return "https://api.code.test/repos/fennick/morva-app-mirror/releases/tags/" + tag;
  }
};

Json asset(const std::string& name, const std::string& tag = kMirrorTag) {
  // The digest carries a "sha256:" prefix here, while the resolved package holds the bare hex
  // digits.
  return asset_json(name, asset_url(kWeb, tag, name), 1234, "sha256:" + kDigest);
}

TEST(SelectReleaseAsset, ResolvesTheChosenAssetAndItsChecksumFile) {
  // The checksum file for Windows wins over the general one even when it is listed later. A file
  // for another platform is never taken instead: with only the macOS one present, the package
  // resolves without a checksum address.
  const struct {
    std::vector<std::string> checksum_files;
    std::optional<std::string> chosen;
  } cases[] = {
      {{"SHA256SUMS.txt", "SHA256SUMS-windows.txt"}, "SHA256SUMS-windows.txt"},
      {{"SHA256SUMS-macos.txt", "SHA256SUMS.txt"}, "SHA256SUMS.txt"},
      {{"SHA256SUMS-macos.txt"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The mac package stands first, so the asset must be found by its name and not by its
    // position.
    Json assets = Json::array({asset("Morva-mac-x64.dmg"), asset(kMirrorAsset)});
    for (const auto& name : c.checksum_files) assets.push_back(asset(name));
    Api api;
    api.bodies[api.release_url()] = release_json(kMirrorTag, assets).dump();
    const auto package = select_release_asset(kMirrorTag, kMirrorAsset, PackagePlatform::Windows,
                                              PackageArchitecture::X64, kHost, api.fetcher());
    ASSERT_TRUE(package.has_value()) << package.error().message;
    EXPECT_EQ(package->release_tag, kMirrorTag);
    EXPECT_EQ(package->version, "1.4.2");
    EXPECT_EQ(package->sha256, text::ascii_lower(kDigest));
    EXPECT_EQ(package->size, 1234u);
    EXPECT_EQ(package->package_version, "1.4.2.0");
    EXPECT_EQ(package->published_at, "2025-03-01T10:00:00Z");
    EXPECT_EQ(package->download_url, asset_url(kWeb, kMirrorTag, kMirrorAsset));
    EXPECT_EQ(package->checksum_url,
              c.chosen ? std::optional<std::string>(asset_url(kWeb, kMirrorTag, *c.chosen)) : std::nullopt);
  }
}

TEST(SelectReleaseAsset, HandsOnTheAddressesAsChecked) {
  // Another spelling of the same addresses: curl is given the checked form.
  const std::string sums = "SHA256SUMS-windows.txt";
  // Letter case in a host name and the https default port 443 do not change where an address
  // leads, so both spellings pass the host check and come out in the plain form. The checksum file
  // has no digest of its own, which is accepted; only the package needs one.
  const Json assets =
      Json::array({asset_json(kMirrorAsset, asset_url("https://CODE.test:443", kMirrorTag, kMirrorAsset), 1234,
                              "sha256:" + kDigest),
                   asset_json(sums, asset_url("https://Code.Test", kMirrorTag, sums), 1, std::nullopt)});
  Api api;
  api.bodies[api.release_url()] = release_json(kMirrorTag, assets).dump();
  const auto package = select_release_asset(kMirrorTag, kMirrorAsset, PackagePlatform::Windows,
                                            PackageArchitecture::X64, kHost, api.fetcher());
  ASSERT_TRUE(package.has_value()) << package.error().message;
  EXPECT_EQ(package->download_url, asset_url(kWeb, kMirrorTag, kMirrorAsset));
  EXPECT_EQ(package->checksum_url, asset_url(kWeb, kMirrorTag, sums));
}

TEST(SelectReleaseAsset, RefusesWhatNoLongerHolds) {
  const std::string stale_release = "所选 GitHub Release 已变化或不再可安装，请刷新版本列表";
  const std::string illegal = "GitHub Release 资产名称包含非法字符";
  const std::string unexpected_url = "GitHub Release 返回了非预期的资产 URL，拒绝安装";
  // This asset list passes by itself, so the prerelease, draft and other-tag cases fail only for
  // the property they change. The two flags that follow the list are draft, then prerelease.
  const Json fine = Json::array({asset(kMirrorAsset)});
  // The kind tells the caller what helps. StaleExpectation means the choice no longer fits the
  // release or this machine, and a refreshed list may offer a better one; Engine means a name or a
  // response that cannot be used at all. An illegal name is refused before any request, among them
  // one of 201 characters and one with two dots in a row.
  const struct {
    const char* what;
    std::string asset_name;
    std::optional<Json> release;  // none: no request is made
    AppError::Kind kind;
    std::string message;
  } cases[] = {
      {"space", "Tavren Morva.Msix", std::nullopt, AppError::Kind::Engine, illegal},
      {"slash", "a/b.Msix", std::nullopt, AppError::Kind::Engine, illegal},
      {"dots", "a..Msix", std::nullopt, AppError::Kind::Engine, illegal},
      {"empty", "", std::nullopt, AppError::Kind::Engine, illegal},
      {"too long", std::string(201, 'a'), std::nullopt, AppError::Kind::Engine, illegal},
      {"prerelease", kMirrorAsset, release_json(kMirrorTag, fine, false, true), AppError::Kind::StaleExpectation,
       stale_release},
      {"draft", kMirrorAsset, release_json(kMirrorTag, fine, true), AppError::Kind::StaleExpectation, stale_release},
      {"other tag", kMirrorAsset, release_json("morva-app-1.4.3", fine), AppError::Kind::StaleExpectation,
       stale_release},
      {"asset gone", kMirrorAsset, release_json(kMirrorTag, Json::array({asset("Morva-mac-x64.dmg")})),
       AppError::Kind::StaleExpectation, "所选安装包已不在该 GitHub Release 中，请刷新版本列表"},
      {"foreign name", "notes.txt", release_json(kMirrorTag, Json::array({asset("notes.txt")})), AppError::Kind::Engine,
       "所选 Release 资产不是受支持的 Morva 安装包"},
      {"other platform", "Morva-mac-x64.dmg", release_json(kMirrorTag, Json::array({asset("Morva-mac-x64.dmg")})),
       AppError::Kind::StaleExpectation, "所选安装包与当前平台或架构不匹配，请重新选择"},
      {"no digest", kMirrorAsset,
       release_json(kMirrorTag, Json::array({asset_json(kMirrorAsset, asset_url(kWeb, kMirrorTag, kMirrorAsset), 1,
                                                        std::nullopt)})),
       AppError::Kind::Engine, fmt::format("GitHub 资产 {} 缺少 SHA-256 digest", kMirrorAsset)},
      {"checksum file of another tag", kMirrorAsset,
       release_json(kMirrorTag, Json::array({asset(kMirrorAsset),
                                             asset_json("SHA256SUMS-windows.txt",
                                                        asset_url(kWeb, "morva-app-1.4.1", "SHA256SUMS-windows.txt"), 1,
                                                        std::nullopt)})),
       AppError::Kind::Engine, unexpected_url},
      {"not a release", kMirrorAsset, Json::array(), AppError::Kind::Engine,
       "解析 GitHub Release 响应失败: invalid type: sequence, expected struct GithubRelease"},
  };
  for (const auto& c : cases) {
    Api api;
    // Without a release the table stays empty, and the count below proves that no request was even
    // tried.
    if (c.release) api.bodies[api.release_url()] = c.release->dump();
    const auto package = select_release_asset(kMirrorTag, c.asset_name, PackagePlatform::Windows,
                                              PackageArchitecture::X64, kHost, api.fetcher());
    ASSERT_FALSE(package.has_value()) << c.what;
    EXPECT_EQ(package.error().kind, c.kind) << c.what;
    EXPECT_EQ(package.error().message, c.message) << c.what;
    // One request at most: selection reads the release but does not fetch the checksum file, not
    // even when it refuses that file's address.
    EXPECT_EQ(api.asked.size(), c.release ? 1u : 0u) << c.what;
  }
  // An arm64 choice of an x64 asset is a stale choice.
  Api api;
  // The same release resolves for x64, so the architecture alone causes this refusal.
  api.bodies[api.release_url()] = release_json(kMirrorTag, fine).dump();
  const auto arm = select_release_asset(kMirrorTag, kMirrorAsset, PackagePlatform::Windows, PackageArchitecture::Arm64,
                                        kHost, api.fetcher());
  ASSERT_FALSE(arm.has_value());
  EXPECT_EQ(arm.error().kind, AppError::Kind::StaleExpectation);
}

TEST(ReleaseChecksum, TheFirstLineOfTheAssetDecides) {
  const std::string lower = std::string(64, 'c');
  const std::string other = std::string(64, 'd');
  const std::string name = kMirrorAsset;
  const struct {
    const char* what;
    std::string file;
    std::optional<std::string> error;
  } cases[] = {
      {"listed", fmt::format("# sums\r\n\r\n{} *{}\r\n", text::ascii_lower(lower), name), std::nullopt},
      {"upper case", fmt::format("{}  {}\n", "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", name),
       std::nullopt},
      {"first wins", fmt::format("{}  {}\n{}  {}\n", lower, name, other, name), std::nullopt},
      {"first differs", fmt::format("{}  {}\n{}  {}\n", other, name, lower, name),
       fmt::format("GitHub 资产 digest 与 Release checksum 不一致（{}），拒绝安装", name)},
      {"other files only", fmt::format("{}  other.Msix\n", lower),
       fmt::format("Release checksum 中找不到 {}，拒绝安装", name)},
      {"line five", fmt::format("\n# a\n\n#b\nabc  {}\n", name),
       "解析 Release checksum 失败: failed to parse checksums: line 5 has invalid sha256"},
      {"no file name", lower + "\n", "解析 Release checksum 失败: failed to parse checksums: line 1 missing file name"},
  };
  for (const auto& c : cases) {
    Api api;
    api.bodies["https://code.test/sums"] = c.file;
    // Filled by hand with just the name, the digest and the checksum address, which is all this
    // check needs; no release is fetched for it.
    ResolvedPackage package;
    package.asset_name = name;
    package.sha256 = lower;
    package.checksum_url = "https://code.test/sums";
    const auto proved = verify_release_checksum(package, api.fetcher());
    ASSERT_EQ(proved.has_value(), !c.error) << c.what;
    if (c.error) {
      EXPECT_EQ(proved.error().message, *c.error) << c.what;
    }
  }
  // Without a checksum file the digest stands alone: nothing is fetched.
  Api none;
  ResolvedPackage bare;
  bare.asset_name = name;
  EXPECT_TRUE(verify_release_checksum(bare, none.fetcher()).has_value());
  // A fetch would also have failed the line above, since this Api has no answer prepared.
  EXPECT_TRUE(none.asked.empty());
}

TEST(LocalPackage, DescribesAPlainFileOfAllowedSize) {
  testing::ScratchDir dir;
  const auto file = dir.path() / "Morva.msix";
  // Binary mode without a newline gives exactly 13 bytes on every platform, the size expected
  // below.
  std::ofstream(file, std::ios::binary) << "package bytes";
  const std::string digest = morva_win_engine::sha256_file(file).value();

  const auto described =
      describe_local_package(file, "1.4.2", PackageArchitecture::X64, PackageFormat::Msix, "1.4.2.0");
  ASSERT_TRUE(described.has_value()) << described.error().message;
  // A local file has no release, so its tag is made from the version given: "1.4.2" becomes
  // "local-signed-1.4.2". For the same reason the download address stays empty.
  EXPECT_EQ(described->release_tag, "local-signed-1.4.2");
  EXPECT_EQ(described->asset_name, "Morva.msix");
  EXPECT_EQ(described->sha256, digest);
  EXPECT_EQ(described->size, 13u);
  EXPECT_TRUE(described->download_url.empty());
  EXPECT_EQ(picked_package_response(file, *described),
            (HistoricalPackage{file.string(), "Morva.msix", 13, "local-signed-1.4.2", "1.4.2", "Morva.msix",
                               PackageArchitecture::X64, PackageFormat::Msix, "1.4.2.0"}));

  // The largest size is allowed; one byte more is not (sparse files).
  const auto largest = dir.path() / "largest.msix";
  // The file is created and closed first because resize_file works only on one that exists.
  std::ofstream(largest, std::ios::binary).close();
  std::filesystem::resize_file(largest, kMaxHistoricalPackageBytes + 1);
  auto too_big = describe_local_package(largest, "1.4.2", PackageArchitecture::X64, PackageFormat::Msix, {});
  ASSERT_FALSE(too_big.has_value());
  // The limit is 2147483648 bytes, or 2 GiB, and the message names the size found, one byte above
  // it.
  EXPECT_EQ(too_big.error().message, "本地安装包大小 2147483649 超出允许范围");

  const auto empty = dir.path() / "empty.msix";
  std::ofstream(empty, std::ios::binary).close();
  // The link points to a file that was accepted above, so its refusal shows that links are not
  // followed. Creating it throws where the process may not make symbolic links, as can happen on
  // Windows.
  std::filesystem::create_symlink(file, dir.path() / "link.msix");
  // An empty file, a link and a directory are all refused with the size message, so callers cannot
  // tell them apart by its text. Only the ending is compared, because the message also carries a
  // size.
  for (const auto& refused : {empty, dir.path() / "link.msix", dir.path()}) {
    const auto result = describe_local_package(refused, "1.4.2", PackageArchitecture::X64, PackageFormat::Msix, {});
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error().kind, AppError::Kind::Engine);
    EXPECT_TRUE(text::ends_with(result.error().message, "超出允许范围")) << result.error().message;
  }
  // The file is the good one from above, so only the letter in the version can cause the refusal.
  const auto bad_version = describe_local_package(file, "1.4a", PackageArchitecture::X64, PackageFormat::Msix, {});
  ASSERT_FALSE(bad_version.has_value());
  EXPECT_EQ(bad_version.error().message, "GitHub Release tag 中的版本号无效");
  const auto missing =
      describe_local_package(dir.path() / "gone.msix", "1.4.2", PackageArchitecture::X64, PackageFormat::Msix, {});
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be found has another kind than one that was looked at and refused.
  EXPECT_EQ(missing.error().kind, AppError::Kind::Internal);
}

TEST(InstallerDigest, ComparesWithoutCaseAndShowsTwelveCharacters) {
  testing::ScratchDir dir;
  const auto file = dir.path() / "p.msix";
  std::ofstream(file, std::ios::binary) << "abc";
  const std::string digest = morva_win_engine::sha256_file(file).value();
  std::string upper = digest;
  // toupper is undefined for negative values, and a plain char may be negative, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Returns the digest computed from the file, in lower case, and not the spelling that was passed
  // in. Comparing with a plain string also fails if the result holds an error.
  EXPECT_EQ(verify_installer_sha256(file, upper), digest);
  const auto wrong = verify_installer_sha256(file, std::string(64, 'e'));
  ASSERT_FALSE(wrong.has_value());
  // The actual digest comes first, then the expected one, each cut to 12 characters, so 64 times
  // "e" shows as twelve.
  EXPECT_EQ(wrong.error().message,
            fmt::format("安装包 SHA-256 不匹配（实际 {}，期望 eeeeeeeeeeee），拒绝安装", digest.substr(0, 12)));
}

}  // namespace
}  // namespace morva
