// The historical release catalog over 50 full pages of the listing on the
// loopback server, against 50 bare fetches of the same pages in the same run.
#include <fmt/format.h>

#include "bench/support/best_time.hpp"
#include "engines/win/fetch/text_fetch.hpp"
#include "src/app/win/release_catalog.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/release_listing.hpp"
#include "tests/support/scratch.hpp"

// The exit code depends on the number of releases listed, not on the timings.
int main() {
  using namespace morva;
  testing::IsolatedHome home;
  testing::LoopbackServer server(home.root() / "server");
  testing::CurlTestConfig curl(server, home.root());
  const CodeHost host{server.named_https_url(""), std::string(testing::LoopbackServer::kHost), server.https_port()};
  const std::string web = server.named_https_url("");
  // All pages are built as text before either timing starts, so making the JSON is in neither
  // figure. Release numbers run on from page to page: page 2 starts at (2 - 1) * 100 + 1 = 101.
  std::vector<std::string> pages;
  for (size_t n = 1; n <= kMaxReleasePages; ++n)
    pages.push_back(testing::release_page(web, (n - 1) * 100 + 1, n == kMaxReleasePages ? 99 : 100).dump());
  server.route("/repos/fennick/morva-app-mirror/releases", [&](const testing::LoopbackRequest& request) {
    // The leading ampersand keeps a parameter such as per_page from matching. A target without
    // "&page=" gets the first page, and a number outside the prepared pages makes at() throw.
    const size_t at = request.target.find("&page=");
    const size_t page = at == std::string::npos ? 1 : std::stoul(request.target.substr(at + 6));
    return testing::LoopbackResource::bytes(pages.at(page - 1));
  });
  const auto proxy = morva_win_engine::NetworkProxy::direct();
  const ReleaseFetcher fetch = [&](const std::string& url) -> Expected<std::string, AppError> {
    auto body = morva_win_engine::fetch_windows_text(url, proxy);
    if (!body) return std::unexpected(AppError::engine(body.error()));
    return std::move(*body);
  };
  size_t releases = 0;
  const double catalog = bench::best_ms(3, [&] {
    // A failed listing sets the count to 0, so it fails the final check instead of passing as a
    // fast run.
    auto listed = fetch_historical_releases(PackagePlatform::Windows, PackageArchitecture::X64, host, fetch);
    releases = listed ? listed->releases.size() : 0;
  });
  // The same fetch function serves both sides, so the ratio shows what the catalog adds to the
  // transfers.
  const double bare = bench::best_ms(3, [&] {
    for (size_t n = 1; n <= kMaxReleasePages; ++n) (void)fetch(release_page_url(host, n));
  });
  fmt::print("historical_catalog: pages={} releases={} ms={:.1f} bare_ms={:.1f} ratio={:.2f}\n", kMaxReleasePages,
             releases, catalog, bare, catalog / std::max(bare, 1e-6));
  // 49 pages of 100 and a last one of 99 make 4999.
  return releases == 4999 ? 0 : 1;
}
