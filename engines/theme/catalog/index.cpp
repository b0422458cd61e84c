#include "engines/theme/catalog/index.hpp"

#include <algorithm>
#include <span>

#include "base/text.hpp"
#include "engines/common/sha256.hpp"

namespace morva_theme_engine {

namespace json = morva::json;

namespace {

// Whether `key` names a member of the record T.
template <json::Record T>
bool is_member_of(std::string_view key) {
  return std::apply([&](const auto&... f) { return ((f.name == key) || ...); }, T::fields);
}

// The keys that may not repeat, by the path of their object: the index's
// own, and each skin's in the skins array. Every other repeat is a key the
// reader ignores.
bool is_listed_key(std::span<const std::string> path, std::string_view key) {
  if (path.empty()) return is_member_of<CatalogIndex>(key);
  if (path.size() == 2 && path[0] == "skins" && path[1] == "[]") return is_member_of<CatalogSkin>(key);
  return false;
}

}  // namespace

json::Json to_json(const SkinCatalog& catalog) {
  json::Json out = json::Json::array();
  for (const CatalogSkin& skin : catalog.skins) out.push_back(json::to_json(skin));
  return out;
}

Expected<CatalogIndex, std::string> read_catalog_index(std::string_view document) {
  const auto policy = [](std::span<const std::string> path, std::string_view key) {
    return is_listed_key(path, key) ? json::OnRepeat::Refuse : json::OnRepeat::LastWins;
  };
  const auto value = json::parse_with_repeats(document, policy);
  if (!value) return std::unexpected(value.error());
  return json::from_json<CatalogIndex>(*value);
}

std::vector<CatalogSkin> catalog_entries(CatalogIndex index, std::string_view base) {
  std::vector<CatalogSkin> skins = std::move(index.skins);
  std::erase_if(skins, [](const CatalogSkin& skin) {
    return skin.id.empty() || skin.pack.empty() || skin.sha256.size() != 64;
  });
  for (CatalogSkin& skin : skins) skin.source_base = std::string(base);
  // std::string compares its bytes as unsigned characters.
  std::stable_sort(skins.begin(), skins.end(),
                   [](const CatalogSkin& a, const CatalogSkin& b) { return a.id < b.id; });
  return skins;
}

const CatalogSkin* find_catalog_skin(const std::vector<CatalogSkin>& skins, std::string_view id) {
  const auto found = std::find_if(skins.begin(), skins.end(), [&](const CatalogSkin& skin) { return skin.id == id; });
  return found == skins.end() ? nullptr : &*found;
}

bool catalog_digest_matches(std::string_view digest, std::string_view bytes) {
  return morva::text::iequals_ascii(digest, morva_engine::sha256_hex(bytes));
}

}  // namespace morva_theme_engine
