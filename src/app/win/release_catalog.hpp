#pragma once
// The older releases of the mirror repository on the code host: the
// historical release catalog, and the rules every later step of a
// historical install applies again (the tag rule, the names of installable
// assets and the form of their download addresses). Nothing here writes a
// file, a log line or a setting.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"
#include "src/core/github_asset.hpp"

namespace morva {

// Where the code host answers: its release API and the web host that its
// download addresses name.
struct CodeHost {
  // Scheme, host and port, without a trailing slash.
  std::string api_base = "https://api.github.com";
  std::string web_host = "github.com";
  // The web host's port when it is not the scheme's default (a service
  // standing in for the real one); no other port is accepted.
  std::optional<uint16_t> web_port;

  bool operator==(const CodeHost&) const = default;
};

inline constexpr std::string_view kReleaseRepository = "fennick/morva-app-mirror";
inline constexpr std::string_view kReleaseTagPrefix = "morva-app-";
inline constexpr size_t kReleasesPerPage = 100;
inline constexpr size_t kMaxReleasePages = 50;

// One HTTPS GET: the response body, or the error that ends the caller.
using ReleaseFetcher = std::function<Expected<std::string, AppError>(const std::string& url)>;

// One GET through the system's curl with the settings' proxy route.
ReleaseFetcher windows_release_fetcher(morva_win_engine::NetworkProxy proxy);

// The release version of a tag "morva-app-<n>.<n>...": the text after the
// prefix, or an engine error.
Expected<std::string, AppError> parse_release_tag(std::string_view tag);

struct ReleaseAssetClass {
  std::optional<std::string> package_version;
  PackageArchitecture architecture = PackageArchitecture::X64;
  PackageFormat format = PackageFormat::Msix;

  bool operator==(const ReleaseAssetClass&) const = default;
};

// What an asset of the release with `version` is, by its name alone; none
// for a name that is no installable package.
std::optional<ReleaseAssetClass> classify_release_asset(std::string_view name, std::string_view version);

// The download address of asset `name` of release `tag` must be exactly
// "https://<web host>/<repository>/releases/download/<tag>/<name>", without
// a port or credentials. Answers the address's canonical text: what was
// checked is what curl is handed.
Expected<std::string, AppError> validate_release_asset_url(std::string_view url, std::string_view tag,
                                                           std::string_view name, const CodeHost& host);

// The asset as the catalog lists it, when it is a package of `architecture`
// for `platform` with a digest and an expected download address.
std::optional<HistoricalAsset> to_historical_asset(const GithubAsset& asset, std::string_view version,
                                                   std::string_view tag, PackageArchitecture architecture,
                                                   PackagePlatform platform, const CodeHost& host);

// The address of page `page` (from 1) of the release listing.
std::string release_page_url(const CodeHost& host, size_t page);

// Every release of the mirror, page after page, with the assets this host
// can install; drafts, prereleases, foreign tags and releases left without
// an asset are left out. Never a partial list.
Expected<HistoricalCatalog, AppError> fetch_historical_releases(PackagePlatform platform,
                                                                PackageArchitecture architecture, const CodeHost& host,
                                                                const ReleaseFetcher& fetch);

}  // namespace morva
