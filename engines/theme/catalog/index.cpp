#include "engines/theme/catalog/index.hpp"

#include <algorithm>
#include <numeric>
#include <span>
#include <tuple>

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
  std::erase_if(
      skins, [](const CatalogSkin& skin) { return skin.id.empty() || skin.pack.empty() || skin.sha256.size() != 64; });
  // By id, and entries of one id in their document order. std::string
  // compares its bytes as unsigned characters.
  std::vector<size_t> order(skins.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return std::tie(skins[a].id, a) < std::tie(skins[b].id, b); });
  std::vector<CatalogSkin> sorted;
  sorted.reserve(skins.size());
  for (const size_t i : order) {
    sorted.push_back(std::move(skins[i]));
    sorted.back().source_base = std::string(base);
  }
  return sorted;
}

const CatalogSkin* find_catalog_skin(const std::vector<CatalogSkin>& skins, std::string_view id) {
  const auto found = std::find_if(skins.begin(), skins.end(), [&](const CatalogSkin& skin) { return skin.id == id; });
  return found == skins.end() ? nullptr : &*found;
}

bool catalog_digest_matches(std::string_view digest, std::string_view bytes) {
  return morva::text::iequals_ascii(digest, morva_engine::sha256_hex(bytes));
}

}  // namespace morva_theme_engine
