/*
 * Turns one release, or one page of the listing, from JSON text into GithubRelease values. The
 * parse functions build the JSON tree and hand it to read_github_release, which reads the assets
 * through read_assets; the first error at any level ends the whole reading and is returned as
 * text.
 */
#include "src/core/github_asset.hpp"

namespace morva {

namespace {

Expected<std::vector<GithubAsset>, std::string> read_assets(const json::Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<GithubAsset> assets;
  assets.reserve(value.size());
  // One malformed asset fails the whole list, so a release is not returned with some of its assets
  // left out.
  for (const json::Json& item : value) assets.push_back(TRY(read_github_asset(item)));
  return assets;
}

}  // namespace

Expected<GithubRelease, std::string> read_github_release(const json::Json& value) {
  TRY(json::expect_object(value, "struct GithubRelease"));
  GithubRelease release;
  release.tag_name = TRY(json::required(value, "tag_name", json::read_string));
  release.draft = TRY(json::defaulted(value, "draft", json::read_bool, false));
  release.prerelease = TRY(json::defaulted(value, "prerelease", json::read_bool, false));
  release.published_at = TRY(json::nullable(value, "published_at", json::read_string));
  release.assets = TRY(json::defaulted(value, "assets", read_assets, std::vector<GithubAsset>{}));
  return release;
}

Expected<GithubRelease, std::string> parse_github_release(std::string_view body) {
  const json::Json value = TRY(json::parse(body));
  return read_github_release(value);
}

Expected<std::vector<GithubRelease>, std::string> parse_github_releases(std::string_view body) {
  const json::Json value = TRY(json::parse(body));
  // A lone release object is refused here, while an empty array is a valid page and gives an empty
  // vector.
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<GithubRelease> releases;
  releases.reserve(value.size());
  for (const json::Json& item : value) releases.push_back(TRY(read_github_release(item)));
  return releases;
}

}  // namespace morva
