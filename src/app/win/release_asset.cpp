/*
 * Pins one package down to a ResolvedPackage, either by asking the release API again about a
 * chosen asset or by measuring and hashing a file on disk. Both ways fill the same record, so the
 * checksum step and the interface answer read it without knowing where it came from. The checksum
 * step needs a record resolved first, because it takes the address, name and digest from it; the
 * installer check needs just a path and a digest. No state is kept between calls: release data
 * comes in through the caller's fetch function, and failures return as AppError.
 */
#include "src/app/win/release_asset.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "engines/win/fetch/checksums.hpp"
#include "engines/win/fetch/download.hpp"
#include "platform/fs.hpp"
#include "src/app/win/failures.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

// Allows ASCII letters, digits, '-', '.' and '_' up to 200 characters, so a name can hold no path
// separator and nothing that a URL path would need to escape. The separate ".." test is needed
// because single dots are allowed: "a.b" passes, "a..b" fails.
bool is_safe_asset_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || text::contains(name, "..")) return false;
  for (const char c : name) {
    const bool ok = text::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The result points into `assets` and is valid only as long as that vector; of duplicate names the
// first wins.
const GithubAsset* find_named(const std::vector<GithubAsset>& assets, std::string_view name) {
  for (const GithubAsset& asset : assets)
    if (asset.name == name) return &asset;
  return nullptr;
}

}  // namespace

Expected<ResolvedPackage, AppError> select_release_asset(std::string_view tag, std::string_view asset_name,
                                                         PackagePlatform platform, PackageArchitecture architecture,
                                                         const CodeHost& host, const ReleaseFetcher& fetch) {
  // The tag is parsed before it goes into the request address: past this line it holds nothing but
  // the prefix, digits and dots.
  const std::string version = TRY(parse_release_tag(tag));
  if (!is_safe_asset_name(asset_name)) return std::unexpected(failure::unsafe_asset_name());
  const std::string body =
      TRY(fetch(fmt::format("{}/repos/{}/releases/tags/{}", host.api_base, kReleaseRepository, tag)));
  auto release = parse_github_release(body);
  if (!release) return std::unexpected(failure::release_unreadable(release.error()));
  // The list the user chose from may be out of date, so the fresh answer decides; a release turned
  // into a draft since then ends here as a stale choice.
  if (release->draft || release->prerelease || release->tag_name != tag)
    return std::unexpected(AppError::stale_expectation("所选 GitHub Release 已变化或不再可安装，请刷新版本列表"));
  const GithubAsset* asset = find_named(release->assets, asset_name);
  if (!asset)
    return std::unexpected(AppError::stale_expectation("所选安装包已不在该 GitHub Release 中，请刷新版本列表"));
  const std::optional<ReleaseAssetClass> found = classify_release_asset(asset->name, version);
  if (!found) return std::unexpected(failure::unsupported_release_asset());
  // The format test is true when exactly one side holds: an MSIX asked for another platform, or a
  // DMG or ZIP asked for Windows.
  if (found->architecture != architecture ||
      (found->format == PackageFormat::Msix) != (platform == PackagePlatform::Windows))
    return std::unexpected(AppError::stale_expectation("所选安装包与当前平台或架构不匹配，请重新选择"));
  // The digest is required at this point, since verify_release_checksum compares the listed one
  // against it.
  std::string digest = TRY(parse_sha256_digest(*asset));
  std::string download_url = TRY(validate_release_asset_url(asset->browser_download_url, tag, asset->name, host));

  const GithubAsset* checksum =
      find_named(release->assets, platform == PackagePlatform::Windows ? kWindowsChecksumAsset : kMacosChecksumAsset);
  checksum = find_generic_checksum_asset(checksum, release->assets);
  std::optional<std::string> checksum_url;
  if (checksum) {
    // An unexpected address for the checksum file fails the whole selection; leaving checksum_url
    // empty instead would make verify_release_checksum pass without a fetch.
    checksum_url = TRY(validate_release_asset_url(checksum->browser_download_url, tag, checksum->name, host));
  }

  ResolvedPackage package;
  package.release_tag = std::string(tag);
  package.version = version;
  package.asset_name = asset->name;
  package.download_url = std::move(download_url);
  package.sha256 = std::move(digest);
  package.published_at = release->published_at;
  package.package_version = found->package_version;
  package.checksum_url = std::move(checksum_url);
  package.size = asset->size;
  package.architecture = found->architecture;
  package.format = found->format;
  return package;
}

const GithubAsset* find_generic_checksum_asset(const GithubAsset* found, const std::vector<GithubAsset>& assets) {
  return found ? found : find_named(assets, kGenericChecksumAsset);
}

Expected<void, AppError> verify_release_checksum(const ResolvedPackage& package, const ReleaseFetcher& fetch) {
  // Records from describe_local_package have no checksum_url either, so they also return here.
  if (!package.checksum_url) return {};
  const std::string text = TRY(fetch(*package.checksum_url));
  auto entries = morva_win_engine::parse_checksums(text);
  if (!entries) return std::unexpected(failure::release_checksums_unreadable(entries.error()));
  for (const auto& entry : *entries) {
    if (entry.file_name != package.asset_name) continue;
    if (text::iequals_ascii(entry.sha256, package.sha256)) return {};
    return std::unexpected(failure::release_digest_mismatch(package.asset_name));
  }
  // A checksum file that exists but does not list the asset is a failure, unlike a release that
  // has no such file.
  return std::unexpected(failure::release_checksum_missing(package.asset_name));
}

Expected<std::string, AppError> verify_installer_sha256(const fs::path& path, std::string_view expected) {
  auto digest = morva_win_engine::sha256_file(path);
  if (!digest) return std::unexpected(failure::installer_digest_failed(digest.error()));
  if (text::iequals_ascii(*digest, expected)) return std::move(*digest);
  // The message gets the first 12 digits of each digest; substr from 0 also accepts a shorter
  // `expected`.
  return std::unexpected(failure::installer_sha256_mismatch(digest->substr(0, 12), expected.substr(0, 12)));
}

Expected<ResolvedPackage, AppError> describe_local_package(const fs::path& path, std::string_view version,
                                                           PackageArchitecture architecture, PackageFormat format,
                                                           std::optional<std::string> package_version) {
  // Called for its check alone: behind the release prefix, a local version has to obey the same
  // rule as a tag. The returned text is dropped.
  TRY(parse_release_tag(std::string(kReleaseTagPrefix) + std::string(version)));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A missing file can show as an error code or as a not_found status with `ec` clear; the second
  // case borrows the standard "no such file" text.
  if (ec || !fs::exists(status))
    return std::unexpected(
        AppError::internal("读取本地安装包信息失败: " +
                           (ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message())));
  uint64_t size = 0;
  // symlink_status does not follow links, so a link is judged as itself and not by the file it
  // leads to.
  const bool plain_file = fs::is_regular_file(status) && !platform::is_link_or_reparse(path);
  if (plain_file) {
    size = fs::file_size(path, ec);
    if (ec) return std::unexpected(AppError::internal("读取本地安装包信息失败: " + ec.message()));
  }
  // `size` is still 0 for anything but a plain file, so a folder, a link and an empty file share
  // this error. 2147483648 bytes pass and one more fails. Testing before the digest spares hashing
  // an oversized file.
  if (!plain_file || size == 0 || size > kMaxHistoricalPackageBytes)
    return std::unexpected(failure::local_package_out_of_range(size));
  const std::string file_name = path.filename().string();
  if (file_name.empty() || !text::is_valid_utf8(file_name))
    return std::unexpected(AppError::internal("本地安装包文件名无效"));
  auto digest = morva_win_engine::sha256_file(path);
  if (!digest) return std::unexpected(failure::local_digest_failed(digest.error()));

  // Architecture, format and package version are the caller's word, not read out of the file. The
  // download address, publishing time and checksum address keep their empty defaults.
  ResolvedPackage package;
  package.release_tag = fmt::format("local-signed-{}", version);
  package.version = std::string(version);
  package.asset_name = file_name;
  package.sha256 = std::move(*digest);
  package.package_version = std::move(package_version);
  package.size = size;
  package.architecture = architecture;
  package.format = format;
  return package;
}

HistoricalPackage picked_package_response(const fs::path& picked, const ResolvedPackage& package) {
  // The values are positional, so their order must follow the members of HistoricalPackage. The
  // asset name fills both name fields, and the digest is not part of the answer.
  return HistoricalPackage{text::lossy_utf8(picked.string()),
                           package.asset_name,
                           package.size,
                           package.release_tag,
                           package.version,
                           package.asset_name,
                           package.architecture,
                           package.format,
                           package.package_version};
}

}  // namespace morva
