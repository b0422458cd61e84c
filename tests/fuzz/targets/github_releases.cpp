// A page of the code host's release listing, or one release, and the
// catalog's rules over what it holds.
#include "src/app/win/release_catalog.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(github_releases) {
  using namespace morva;
  const CodeHost host{"https://api.code.test", "code.test", {}};
  auto check = [&](const GithubRelease& release) {
    const auto version = parse_release_tag(release.tag_name);
    if (!version) return;
    FUZZ_CHECK(release.tag_name == std::string(kReleaseTagPrefix) + *version);
    for (const GithubAsset& asset : release.assets) {
      const auto listed = to_historical_asset(asset, *version, release.tag_name, PackageArchitecture::X64,
                                              PackagePlatform::Windows, host);
      if (!listed) continue;
      // What the catalog lists, the install's own checks accept again.
      FUZZ_CHECK(listed->format == PackageFormat::Msix && listed->package_version);
      FUZZ_CHECK(validate_release_asset_url(asset.browser_download_url, release.tag_name, asset.name, host));
    }
  };
  if (auto releases = parse_github_releases(data))
    for (const GithubRelease& release : *releases) check(release);
  if (auto release = parse_github_release(data)) check(*release);
}
