/*
 * Builds the list of installable older releases and holds the checks that decide what counts as
 * one. The listing is gathered page by page first; then the assets of each published release go
 * through to_historical_asset, which joins the name, platform, digest and address tests. The tag
 * rule has to run before that, because its version is needed to recognise ZIP names and the tag is
 * part of the expected download path. The functions share no mutable state, and text arrives
 * through a ReleaseFetcher. A bad entry is skipped, while a page that cannot be fetched or parsed
 * ends the call.
 */
#include "src/app/win/release_catalog.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/url.hpp"
#include "engines/win/fetch/text_fetch.hpp"
#include "src/app/win/failures.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

namespace {

constexpr std::string_view kMsixPrefix = "Tavren.Morva_";
constexpr std::string_view kMsixSuffix = "__m7r2kq0vx9h3t.Msix";

// Refusing empty text is what rejects the empty part between the dots of "1..2".
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Four parts of ASCII digits, each at most 65535.
bool is_package_version(std::string_view text) {
  const std::vector<std::string_view> parts = text::split(text, '.');
  if (parts.size() != 4) return false;
  for (const std::string_view part : parts) {
    if (!all_digits(part)) return false;
    // Drops leading zeros but keeps the last digit: "00080" becomes "80", and "000" becomes "0"
    // because the search finds nothing and min falls back to the last position. Up to five digits
    // fit in `value`, so the length test ahead of from_chars rules out overflow, and 65536 is left
    // to the range test.
    const std::string_view digits = part.substr(std::min(part.find_first_not_of('0'), part.size() - 1));
    unsigned value = 0;
    if (digits.size() > 5 || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{} ||
        value > 65535)
      return false;
  }
  return true;
}

std::optional<ReleaseAssetClass> classify_msix(std::string_view name) {
  // The length test keeps prefix and suffix from sharing characters. One ends and the other begins
  // with an underscore, so without it an overlapping name could match both and the subtraction
  // below would wrap around.
  if (name.size() < kMsixPrefix.size() + kMsixSuffix.size() || !text::starts_with(name, kMsixPrefix) ||
      !text::ends_with(name, kMsixSuffix))
    return std::nullopt;
  const std::string_view middle =
      name.substr(kMsixPrefix.size(), name.size() - kMsixPrefix.size() - kMsixSuffix.size());
  const size_t split = middle.rfind('_');
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view version = middle.substr(0, split);
  const std::string_view arch = middle.substr(split + 1);
  if (!is_package_version(version)) return std::nullopt;
  ReleaseAssetClass found;
  found.package_version = std::string(version);
  found.format = PackageFormat::Msix;
  if (arch == "x64")
    found.architecture = PackageArchitecture::X64;
  else if (arch == "arm64")
    found.architecture = PackageArchitecture::Arm64;
  else
    return std::nullopt;
  return found;
}

// Each segment gets its own slash, so an empty segment stays visible as a doubled slash and cannot
// equal the expected path.
std::string joined_path(const WebUrl& url) {
  std::string path;
  for (const std::string& segment : url.path) path += "/" + segment;
  return path;
}

}  // namespace

Expected<std::string, AppError> parse_release_tag(std::string_view tag) {
  if (tag.size() < kReleaseTagPrefix.size() || !text::starts_with(tag, kReleaseTagPrefix))
    return std::unexpected(failure::tag_form());
  const AppError bad_version = failure::tag_version();
  // The prefix has 10 characters, so tag[10] is the first one of the version, which may be 1 to 64
  // characters long. The size test must come first, as it makes that index valid. "morva-app-1.20"
  // yields "1.20"; a single number without dots passes too.
  if (tag.size() < 11 || tag.size() > 74 || tag[10] == '.' || tag.back() == '.') return std::unexpected(bad_version);
  const std::string_view rest = tag.substr(kReleaseTagPrefix.size());
  // Parts are checked as text and not converted, so leading zeros survive in the returned version.
  for (const std::string_view part : text::split(rest, '.'))
    if (part.size() > 12 || !all_digits(part)) return std::unexpected(bad_version);
  return std::string(rest);
}

std::optional<ReleaseAssetClass> classify_release_asset(std::string_view name, std::string_view version) {
  using Arch = PackageArchitecture;
  if (name == "Morva-mac-x64.dmg") return ReleaseAssetClass{std::nullopt, Arch::X64, PackageFormat::Dmg};
  if (name == "Morva-mac-arm64.dmg") return ReleaseAssetClass{std::nullopt, Arch::Arm64, PackageFormat::Dmg};
  if (name == fmt::format("Morva-darwin-arm64-{}.zip", version))
    return ReleaseAssetClass{std::nullopt, Arch::Arm64, PackageFormat::Zip};
  if (name == fmt::format("Morva-darwin-x64-{}.zip", version))
    return ReleaseAssetClass{std::nullopt, Arch::X64, PackageFormat::Zip};
  // An MSIX name carries a four-part version of its own, which is not compared with `version`; the
  // other formats report no package version.
  return classify_msix(name);
}

Expected<std::string, AppError> validate_release_asset_url(std::string_view url, std::string_view tag,
                                                           std::string_view name, const CodeHost& host) {
  const auto parsed = parse_web_url(url);
  if (!parsed) return std::unexpected(failure::invalid_asset_url());
  // The host must have been parsed as a domain, so an IP address is refused whatever its text.
  const bool expected_host =
      parsed->host && parsed->host->kind == UrlHost::Kind::Domain && parsed->host->name == host.web_host;
  // The path is rebuilt from tag and name, so an address that leads to another release or file is
  // refused. For tag "morva-app-1.2" and "Morva-mac-x64.dmg" it ends in
  // "/download/morva-app-1.2/Morva-mac-x64.dmg".
  const std::string expected_path = fmt::format("/{}/releases/download/{}/{}", kReleaseRepository, tag, name);
  // The service's own addresses carry no credentials, nor a port of their own.
  if (parsed->scheme != "https" || !expected_host || parsed->port != host.web_port || !parsed->username.empty() ||
      !parsed->password.empty() || parsed->has_opaque_path || joined_path(*parsed) != expected_path || parsed->query ||
      parsed->fragment)
    return std::unexpected(failure::unexpected_asset_url());
  return parsed->serialize();
}

std::optional<HistoricalAsset> to_historical_asset(const GithubAsset& asset, std::string_view version,
                                                   std::string_view tag, PackageArchitecture architecture,
                                                   PackagePlatform platform, const CodeHost& host) {
  // A failed rule gives no reason, since the listing just leaves the asset out;
  // select_release_asset reports the same cases as errors.
  const std::optional<ReleaseAssetClass> found = classify_release_asset(asset.name, version);
  if (!found || found->architecture != architecture) return std::nullopt;
  if ((found->format == PackageFormat::Msix) != (platform == PackagePlatform::Windows)) return std::nullopt;
  if (!parse_sha256_digest(asset)) return std::nullopt;
  if (!validate_release_asset_url(asset.browser_download_url, tag, asset.name, host)) return std::nullopt;
  return HistoricalAsset{asset.name, asset.size, found->architecture, found->format, found->package_version};
}

std::string release_page_url(const CodeHost& host, size_t page) {
  std::string url =
      fmt::format("{}/repos/{}/releases?per_page={}", host.api_base, kReleaseRepository, kReleasesPerPage);
  // Page 1 is the API's default and is asked for without the parameter.
  if (page > 1) url = fmt::format("{}&page={}", url, page);
  return url;
}

Expected<HistoricalCatalog, AppError> fetch_historical_releases(PackagePlatform platform,
                                                                PackageArchitecture architecture, const CodeHost& host,
                                                                const ReleaseFetcher& fetch) {
  std::vector<GithubRelease> listed;
  for (size_t page = 1;; ++page) {
    const std::string body = TRY(fetch(release_page_url(host, page)));
    auto releases = parse_github_releases(body);
    if (!releases) return std::unexpected(failure::releases_unreadable(releases.error()));
    // Counts what the page held, drafts and foreign tags included. Filtering waits until the loop
    // is done, because a filtered count would make a full page look like the last one.
    const size_t count = releases->size();
    if (count == 0) break;
    listed.insert(listed.end(), std::make_move_iterator(releases->begin()), std::make_move_iterator(releases->end()));
    // With 250 releases the pages hold 100, 100 and 50, and the short one ends the loop; exactly
    // 200 take a third, empty page to end it.
    if (count < kReleasesPerPage) break;
    // Reached only after a full page, so 4999 releases succeed while 5000 fail even if nothing
    // follows: the loop cannot tell without another request, and it returns an error rather than a
    // list that may be cut short.
    if (page == kMaxReleasePages)
      return std::unexpected(failure::too_many_releases(kMaxReleasePages * kReleasesPerPage));
  }

  HistoricalCatalog catalog{std::string(kReleaseRepository), platform, architecture, {}};
  for (const GithubRelease& release : listed) {
    if (release.draft || release.prerelease) continue;
    const auto version = parse_release_tag(release.tag_name);
    // A tag of another form is no error here, and the reason it was refused is dropped.
    if (!version) continue;
    HistoricalRelease entry{release.tag_name, *version, release.published_at, {}};
    for (const GithubAsset& asset : release.assets)
      if (auto listed_asset = to_historical_asset(asset, *version, release.tag_name, architecture, platform, host))
        entry.assets.push_back(std::move(*listed_asset));
    if (!entry.assets.empty()) catalog.releases.push_back(std::move(entry));
  }
  return catalog;
}

ReleaseFetcher windows_release_fetcher(morva_win_engine::NetworkProxy proxy) {
  // The returned function holds its own proxy value, so it can be called after this one has
  // returned and uses the same route for each request.
  return [proxy = std::move(proxy)](const std::string& url) -> Expected<std::string, AppError> {
    auto body = morva_win_engine::fetch_windows_text(url, proxy);
    if (!body) return std::unexpected(body.error());
    return std::move(*body);
  };
}

}  // namespace morva
