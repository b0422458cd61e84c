// The skin catalog's document through its reader and entry rules, and the
// address rule over every path it names and over the input itself: what
// is kept has an id, a pack and a 64-byte digest, comes sorted by id, and
// reads back the same from the reply; an address the rule makes stays below
// its mirror's path on its mirror's host.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "engines/theme/catalog/index.hpp"
#include "engines/theme/catalog/preview.hpp"
#include "engines/theme/catalog/source.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace morva_theme_engine;

namespace {

const SkinMirrors kMirrors{{"https://raw.code.test/pemberlo/morva-app-manager-skins/main",
                            "https://second.test/pemberlow/morva-app-manager-skins/raw/main"}};

bool is_path_byte(char c) {
  return morva::text::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' || c == '_';
}

void check_address(std::string_view path) {
  for (const std::string& base : kMirrors.bases) {
    const auto url = catalog_source_url(kMirrors, base, path);
    if (!url) {
      FUZZ_CHECK(url.error().kind == CatalogError::Kind::BadPath &&
                 url.error().text == "目录条目路径非法: " + std::string(path));
      continue;
    }
    FUZZ_CHECK(*url == base + "/" + std::string(path));
    FUZZ_CHECK(!path.empty() && path[0] != '/' && !morva::text::contains(path, "..") &&
               !morva::text::contains(path, "://") && std::all_of(path.begin(), path.end(), is_path_byte));
    // Read as curl reads it: the mirror's host, below the mirror's path.
    const auto parsed = morva::parse_web_url(*url);
    const auto mirror = morva::parse_web_url(base);
    FUZZ_CHECK(parsed && mirror && parsed->host && parsed->host->serialize() == mirror->host->serialize());
    FUZZ_CHECK(!parsed->port && !parsed->query && !parsed->fragment && parsed->username.empty());
    FUZZ_CHECK(parsed->path.size() >= mirror->path.size() &&
               std::equal(mirror->path.begin(), mirror->path.end(), parsed->path.begin()));
  }
  FUZZ_CHECK(catalog_source_url(kMirrors, "https://raw.code.test", path).error().kind ==
             CatalogError::Kind::UntrustedSource);
}

}  // namespace

MORVA_FUZZ_TARGET(theme_catalog) {
  check_address(data);
  auto index = read_catalog_index(data);
  if (!index) {
    FUZZ_CHECK(!index.error().empty());
    return;
  }
  const std::vector<CatalogSkin> skins = catalog_entries(std::move(*index), kMirrors.bases[1]);
  for (const CatalogSkin& skin : skins) {
    FUZZ_CHECK(!skin.id.empty() && !skin.pack.empty() && skin.sha256.size() == 64);
    FUZZ_CHECK(skin.source_base == kMirrors.bases[1]);
    FUZZ_CHECK(find_catalog_skin(skins, skin.id)->id == skin.id);
    check_address(skin.pack);
    check_address(skin.preview);
    const std::string name = catalog_preview_file_name(skin.preview, skin.version);
    FUZZ_CHECK(name.size() >= 22 && name[16] == '-' && name.ends_with(".webp") &&
               std::all_of(name.begin(), name.end(), is_path_byte) && name.find('/') == std::string::npos);
  }
  FUZZ_CHECK(std::is_sorted(skins.begin(), skins.end(),
                            [](const CatalogSkin& a, const CatalogSkin& b) { return a.id < b.id; }));
  // The reply is a catalog document that reads back as the same entries.
  const std::string reply = morva::json::compact(to_json(SkinCatalog{skins}));
  auto again = read_catalog_index("{\"skins\":" + reply + "}");
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(catalog_entries(std::move(*again), kMirrors.bases[1]) == skins);
}
