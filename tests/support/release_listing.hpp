#pragma once
// Test support: releases of the mirror repository as the code host's
// release API writes them, and a mirror on the loopback server that serves
// the listing pages, single releases, checksum files and assets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "src/app/win/release_catalog.hpp"
#include "tests/support/loopback_server.hpp"

namespace morva::testing {

inline constexpr const char* kMirrorTag = "morva-app-1.4.2";
inline constexpr const char* kMirrorAsset = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t.Msix";

// "sha256:" and 64 hexadecimal digits of `digit`.
inline std::string asset_digest(char digit = 'a') { return "sha256:" + std::string(64, digit); }

// The download address of an asset on `web_host` (with its port, if any).
inline std::string asset_url(const std::string& web_base, const std::string& tag, const std::string& name) {
  return fmt::format("{}/{}/releases/download/{}/{}", web_base, kReleaseRepository, tag, name);
}

inline json::Json asset_json(const std::string& name, const std::string& url, uint64_t size,
                             const std::optional<std::string>& digest) {
  json::Json asset = {{"name", name}, {"browser_download_url", url}, {"size", size}, {"label", nullptr}};
  asset["digest"] = digest ? json::Json(*digest) : json::Json(nullptr);
  return asset;
}

inline json::Json release_json(const std::string& tag, json::Json assets, bool draft = false, bool prerelease = false) {
  return {{"url", "https://api.example/release"},
          {"tag_name", tag},
          {"name", tag},
          {"draft", draft},
          {"prerelease", prerelease},
          {"published_at", "2025-03-01T10:00:00Z"},
          {"assets", std::move(assets)}};
}

// A release of one x64 MSIX asset named after `tag`'s version.
inline json::Json msix_release(const std::string& web_base, const std::string& tag) {
  const std::string version = tag.substr(std::string(kReleaseTagPrefix).size());
  const std::string name = fmt::format("Tavren.Morva_{}.0.0_x64__m7r2kq0vx9h3t.Msix", version);
  return release_json(tag, json::Json::array({asset_json(name, asset_url(web_base, tag, name), 1000, asset_digest())}));
}

// A page of `count` releases with tags morva-app-<first>.0 and up.
inline json::Json release_page(const std::string& web_base, size_t first, size_t count) {
  json::Json page = json::Json::array();
  for (size_t i = 0; i < count; ++i) page.push_back(msix_release(web_base, fmt::format("morva-app-{}.0", first + i)));
  return page;
}

}  // namespace morva::testing
