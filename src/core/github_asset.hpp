#pragma once
// One release of the code host's releases listing and its assets, as its
// JSON reports them. Only the members the manager uses are read; the
// listing's other keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace morva {

struct GithubAsset {
  std::string name;
  std::string browser_download_url;
  uint64_t size = 0;
  // "sha256:" followed by 64 hexadecimal digits when the host reports one;
  // older assets have none (the key is missing or null).
  std::optional<std::string> digest;
};

// Reads one element of a release's "assets" array. The error is the reader's
// text ("missing field `size`", "invalid type: ..."); callers put their
// context in front of it.
inline Expected<GithubAsset, std::string> read_github_asset(const json::Json& value) {
  TRY(json::expect_object(value, "struct GithubAsset"));
  GithubAsset asset;
  asset.name = TRY(json::required(value, "name", json::read_string));
  asset.browser_download_url = TRY(json::required(value, "browser_download_url", json::read_string));
  asset.size = TRY(json::required(value, "size", json::read_u64));
  asset.digest = TRY(json::nullable(value, "digest", json::read_string));
  return asset;
}

struct GithubRelease {
  std::string tag_name;
  bool draft = false;
  bool prerelease = false;
  std::optional<std::string> published_at;
  std::vector<GithubAsset> assets;
};

// Reads one release object; `draft`, `prerelease`, `published_at` and
// `assets` may be missing (false, false, none, no assets).
Expected<GithubRelease, std::string> read_github_release(const json::Json& value);

// The body of one release (`read_github_release`) or of one page of the
// listing (a JSON array of releases). The error is the reader's text.
Expected<GithubRelease, std::string> parse_github_release(std::string_view body);
Expected<std::vector<GithubRelease>, std::string> parse_github_releases(std::string_view body);

}  // namespace morva
