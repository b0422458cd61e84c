/*
 * Follows the catalog index from its JSON text to the list of skins and the reply written from
 * that list, and checks package digests. read_catalog_index gives an index or an error text;
 * catalog_entries then consumes the index and, with the mirror's base, returns the sorted skins
 * that lookup and to_json work on. A fault of form refuses the whole document, while an entry with
 * an empty id or pack or a digest of the wrong length is dropped alone. Small builders write
 * minimal documents, so a case shows just the member it varies.
 */
#include "engines/theme/catalog/index.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "engines/common/sha256.hpp"

namespace morva_theme_engine {
namespace {

// Has the 64 bytes an entry's digest needs to be kept; no package is hashed against it.
const std::string kDigest(64, 'a');

// An entry with the members that keep it in the catalog.
std::string entry(std::string_view id, std::string_view more = "") {
  // The doubled braces are fmt's escapes for single ones. The text in more lands right after the
  // digest, so it has to begin with its own comma.
  return fmt::format(R"({{"id":"{}","pack":"p.morvaskin","sha256":"{}"{}}})", id, kDigest, more);
}
std::string index_of(std::vector<std::string> entries) {
  return fmt::format(R"({{"skins":[{}]}})", fmt::join(entries, ","));
}

std::vector<std::string> ids_of(const std::vector<CatalogSkin>& skins) {
  std::vector<std::string> ids;
  for (const CatalogSkin& skin : skins) ids.push_back(skin.id);
  return ids;
}

TEST(CatalogIndex, DocumentsAreReadStrictlyAndEntriesKeptByTheirRules) {
  // A row with an error expects read_catalog_index to fail; one without expects exactly these ids
  // after catalog_entries. The error need only contain the given part, so wording around it may
  // change.
  const struct {
    std::string name;
    std::string document;
    std::vector<std::string> ids;  // kept, in order
    std::string error;             // a refusal instead, as the reader words it
  } cases[] = {
      {"no skins", R"({"version":3} )", {}, ""},
      {"empty list", R"({"skins":[]})", {}, ""},
      {"unknown keys repeat freely", R"({"x":1,"x":{"skins":1,"skins":2},"skins":[]})", {}, ""},
      {"digests of 63 and 65 bytes and an empty pack are dropped",
       index_of({entry("keep"), fmt::format(R"({{"id":"short","pack":"p","sha256":"{}"}})", std::string(63, 'a')),
                 fmt::format(R"({{"id":"long","pack":"p","sha256":"{}"}})", std::string(65, 'a')),
                 fmt::format(R"({{"id":"nopack","pack":"","sha256":"{}"}})", kDigest),
                 fmt::format(R"({{"id":"","pack":"p","sha256":"{}"}})", kDigest)}),
       {"keep"},
       ""},
      // The digest's digits and the id's form are checked where they are used.
      {"a digest of any 64 bytes stays",
       index_of({fmt::format(R"({{"id":"Z z","pack":"p","sha256":"{}"}})", std::string(64, '!'))}),
       {"Z z"},
       ""},
      {"unknown keys of an entry repeat freely", index_of({entry("a", R"(,"extra":1,"extra":[])")}), {"a"}, ""},
      {"a missing id", R"({"skins":[{"pack":"p"}]})", {}, "missing field `id`"},
      {"a boolean morvaVerified",
       index_of({entry("a", R"(,"morvaVerified":true)")}),
       {},
       "invalid type: boolean `true`, expected a string"},
      {"null for a plain text", index_of({entry("a", R"(,"name":null)")}), {}, "invalid type: null, expected a string"},
      {"a repeated listed key", index_of({entry("a", R"(,"id":"b")")}), {}, "duplicate field `id`"},
      {"skins twice", R"({"skins":[],"skins":[]})", {}, "duplicate field `skins`"},
      {"negative bytes", index_of({entry("a", R"(,"bytes":-1)")}), {}, "invalid"},
      {"an array as the document", "[]", {}, "invalid type: sequence, expected struct CatalogIndex"},
      {"a number as an entry", R"({"skins":[1]})", {}, "invalid type: integer `1`, expected struct CatalogSkin"},
      {"text after the document", R"({"skins":[]} x)", {}, "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = read_catalog_index(c.document);
    if (!c.error.empty()) {
      ASSERT_FALSE(index.has_value());
      EXPECT_NE(index.error().find(c.error), std::string::npos) << index.error();
      continue;
    }
    ASSERT_TRUE(index.has_value()) << index.error();
    const std::vector<CatalogSkin> skins = catalog_entries(std::move(*index), "https://m1/base");
    EXPECT_EQ(ids_of(skins), c.ids);
    for (const CatalogSkin& skin : skins) EXPECT_EQ(skin.source_base, "https://m1/base");
  }
}

// Bytes decide, not letters: B (0x42) comes before a (0x61), and a1z, a9z, ab follow from 0x31 <
// 0x39 < 0x62. The accented letter begins with 0xc3 in UTF-8 and comes last, which needs bytes
// compared as unsigned. The sort has to be stable, because lookup returns the first of two equal
// ids.
TEST(CatalogIndex, EntriesComeInByteOrderOfTheirIdsAndEqualIdsKeepTheirOrder) {
  auto index =
      read_catalog_index(index_of({entry("b"), entry("a9z"), entry("dup", R"(,"name":"first")"), entry("a"), entry("B"),
                                   entry("a1z"), entry("dup", R"(,"name":"second")"), entry("ab"), entry("\u00e9")}));
  ASSERT_TRUE(index.has_value()) << index.error();
  const std::vector<CatalogSkin> skins = catalog_entries(std::move(*index), "base");
  EXPECT_EQ(ids_of(skins), (std::vector<std::string>{"B", "a", "a1z", "a9z", "ab", "b", "dup", "dup", "\u00e9"}));
  const CatalogSkin* found = find_catalog_skin(skins, "dup");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "first");
  EXPECT_EQ(find_catalog_skin(skins, "DUP"), nullptr);
}

// Members that an entry leaves out take one of two forms: appearance, license, morvaVerified and
// category become null, the other texts empty, tags an empty list and bytes 0. The largest 64-bit
// number, 18446744073709551615, has to come back digit for digit, which a double could not hold.
// The entry bare is listed second but written first, since the reply keeps the sorted order.
TEST(CatalogIndex, TheReplyWritesFourteenKeysWithNullsAndNeverTheSource) {
  const std::string full = index_of(
      {entry("ocean",
             R"(,"name":"Ocean","description":"Deep","version":"1.2","author":"Tavi","appearance":"dark",)"
             R"("license":"MIT","tags":["blue","night"],"morvaVerified":"26.1.3","bytes":18446744073709551615,)"
             R"("preview":"previews/ocean.webp","category":"cool")"),
       entry("bare")});
  auto index = read_catalog_index(full);
  ASSERT_TRUE(index.has_value()) << index.error();
  const SkinCatalog catalog{catalog_entries(std::move(*index), "https://mirror/base")};
  EXPECT_EQ(morva::json::compact(to_json(catalog)),
            fmt::format(R"([{{"id":"bare","name":"","description":"","version":"","author":"","appearance":null,)"
                        R"("license":null,"tags":[],"morvaVerified":null,"bytes":0,"sha256":"{0}",)"
                        R"("pack":"p.morvaskin","preview":"","category":null}},)"
                        R"({{"id":"ocean","name":"Ocean","description":"Deep","version":"1.2","author":"Tavi",)"
                        R"("appearance":"dark","license":"MIT","tags":["blue","night"],"morvaVerified":"26.1.3",)"
                        R"("bytes":18446744073709551615,"sha256":"{0}","pack":"p.morvaskin",)"
                        R"("preview":"previews/ocean.webp","category":"cool"}}])",
                        kDigest));
}

TEST(CatalogIndex, ADigestMatchesInEitherLetterCaseAndOnlyWhole) {
  const std::string body = "package bytes";
  const std::string digest = morva_engine::sha256_hex(body);
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, and a char may be negative, so it
  // goes through unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(catalog_digest_matches(digest, body));
  EXPECT_TRUE(catalog_digest_matches(upper, body));
  // A correct beginning is not enough: 63 digits fail, and so do all 64 with one more behind them.
  EXPECT_FALSE(catalog_digest_matches(digest.substr(0, 63), body));
  EXPECT_FALSE(catalog_digest_matches(digest + "0", body));
  EXPECT_FALSE(catalog_digest_matches(morva_engine::sha256_hex("other bytes"), body));
}

}  // namespace
}  // namespace morva_theme_engine
