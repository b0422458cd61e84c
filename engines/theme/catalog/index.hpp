#pragma once
// The online skin catalog's document, "index.json" at the root of the skins
// repository: its entries, how they are read, which of them are kept and in
// what order, and the form in which the interface gets them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace morva_theme_engine {

using morva::Expected;

// One skin of the catalog, its members in the order the interface gets
// them. Only id is required; a missing text is empty, a missing optional
// text null. The digest and the paths are checked where they are used.
struct CatalogSkin {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string author;
  std::optional<std::string> appearance;
  std::optional<std::string> license;
  std::vector<std::string> tags;
  // The managed app's version the skin was verified with: a text, never a
  // boolean.
  std::optional<std::string> morva_verified;
  // As the catalog states it; never compared with a download.
  uint64_t bytes = 0;
  std::string sha256;
  std::string pack;
  std::string preview;
  std::optional<std::string> category;

  // The mirror base whose document listed the entry; never read from or
  // written to JSON.
  std::string source_base;

  bool operator==(const CatalogSkin&) const = default;

  static constexpr std::string_view record_name = "CatalogSkin";
  static constexpr auto fields = std::tuple{morva::json::field("id", &CatalogSkin::id),
                                            morva::json::defaulted_field("name", &CatalogSkin::name),
                                            morva::json::defaulted_field("description", &CatalogSkin::description),
                                            morva::json::defaulted_field("version", &CatalogSkin::version),
                                            morva::json::defaulted_field("author", &CatalogSkin::author),
                                            morva::json::nullable_field("appearance", &CatalogSkin::appearance),
                                            morva::json::nullable_field("license", &CatalogSkin::license),
                                            morva::json::defaulted_field("tags", &CatalogSkin::tags),
                                            morva::json::nullable_field("morvaVerified", &CatalogSkin::morva_verified),
                                            morva::json::defaulted_field("bytes", &CatalogSkin::bytes),
                                            morva::json::defaulted_field("sha256", &CatalogSkin::sha256),
                                            morva::json::defaulted_field("pack", &CatalogSkin::pack),
                                            morva::json::defaulted_field("preview", &CatalogSkin::preview),
                                            morva::json::nullable_field("category", &CatalogSkin::category)};
};

// The document's top level; a document without skins lists none.
struct CatalogIndex {
  std::vector<CatalogSkin> skins;

  static constexpr std::string_view record_name = "CatalogIndex";
  static constexpr auto fields = std::tuple{morva::json::defaulted_field("skins", &CatalogIndex::skins)};
};

// The catalog as the interface gets it: an array of the entries' objects.
struct SkinCatalog {
  std::vector<CatalogSkin> skins;
};
morva::json::Json to_json(const SkinCatalog& catalog);

// Reads the document strictly: one JSON value and white space; keys the
// types do not list are ignored, also when they repeat, while a listed key
// that repeats in its object, a value of the wrong type (null for a text
// among them) or a missing id refuses the whole document with the reader's
// message.
Expected<CatalogIndex, std::string> read_catalog_index(std::string_view document);

// The entries the catalog offers, served from `base`: those with an id, a
// pack and a digest 64 bytes long, each marked with `base`, stably sorted by
// the bytes of their ids (entries of one id keep the document's order, and
// the first of them is the one found).
std::vector<CatalogSkin> catalog_entries(CatalogIndex index, std::string_view base);

// The first entry whose id is `id` byte for byte.
const CatalogSkin* find_catalog_skin(const std::vector<CatalogSkin>& skins, std::string_view id);

// Whether `digest` (as the catalog writes it, either letter case) names the
// SHA-256 of `bytes`.
bool catalog_digest_matches(std::string_view digest, std::string_view bytes);

}  // namespace morva_theme_engine
