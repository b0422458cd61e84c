// The catalog's rules over texts: the address of a catalog path on a
// mirror, the mirrors an install tries, a preview's cache name and the
// WebP test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/theme/catalog/preview.hpp"
#include "engines/theme/catalog/source.hpp"

namespace morva_theme_engine {
namespace {

// The bases end without a slash, as catalog_source_url puts one between base and path.
const SkinMirrors kMirrors{{"https://raw.code.test/pemberlo/morva-app-manager-skins/main",
                            "https://second.test/pemberlow/morva-app-manager-skins/raw/main"}};

TEST(CatalogSourceUrl, OnlyTheMirrorsAndPathsOfTheSafeBytesMakeAnAddress) {
  const std::string& first = kMirrors.bases[0];
  // A row that names no refusal expects BadPath. The base must equal a mirror as a whole: a
  // closing slash is refused, and so is a shorter base whose path would complete the same address.
  // An accepted path is joined as it stands, so ./a//b_C-9.webp keeps its dot and double slash,
  // while two dots in a row are refused even inside a name.
  const struct {
    std::string base;
    std::string path;
    std::string url;  // empty: refused
    CatalogError::Kind refusal = CatalogError::Kind::BadPath;
  } cases[] = {
      {first, "skins/ocean/pack.morvaskin", first + "/skins/ocean/pack.morvaskin"},
      {kMirrors.bases[1], "index.json", kMirrors.bases[1] + "/index.json"},
      {first, "./a//b_C-9.webp", first + "/./a//b_C-9.webp"},
      {first + "/", "index.json", "", CatalogError::Kind::UntrustedSource},
      {"https://raw.code.test", "pemberlo/morva-app-manager-skins/main/index.json", "",
       CatalogError::Kind::UntrustedSource},
      {"https://other.test/pemberlo/morva-app-manager-skins/main", "index.json", "",
       CatalogError::Kind::UntrustedSource},
      {first, "", ""},
      {first, "/index.json", ""},
      {first, "https://evil.test/x", ""},
      {first, "a://b", ""},
      {first, "skins/../index.json", ""},
      {first, "skins/a..b.webp", ""},
      {first, "..", ""},
      {first, "skins\\x.webp", ""},
      {first, "skins/x y.webp", ""},
      {first, "skins/x%2e.webp", ""},
      {first, "index.json?x=1", ""},
      {first, "index.json#top", ""},
      {first, "-o/x", first + "/-o/x"},
      {first, std::string("a\0b", 3), ""},
      {first, "\xc3\xa9.webp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " | " + c.path);
    const auto url = catalog_source_url(kMirrors, c.base, c.path);
    if (c.url.empty()) {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().kind, c.refusal);
      EXPECT_EQ(url.error().text, c.refusal == CatalogError::Kind::UntrustedSource ? "皮肤目录源不受信任"
                                                                                   : "目录条目路径非法: " + c.path);
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().text;
      EXPECT_EQ(*url, c.url);
    }
  }
}

TEST(CatalogSourceUrl, AnInstallTriesTheServingMirrorFirst) {
  // This binding compiles only while there are exactly two bases.
  const auto& [a, b] = kMirrors.bases;
  EXPECT_EQ(mirrors_from(kMirrors, a), (std::vector<std::string>{a, b}));
  EXPECT_EQ(mirrors_from(kMirrors, b), (std::vector<std::string>{b, a}));
  EXPECT_EQ(mirrors_from(kMirrors, ""), (std::vector<std::string>{a, b}));
  // A base that is not exactly one of the mirrors is not added to the list; the configured order
  // stands.
  EXPECT_EQ(mirrors_from(kMirrors, a + "/"), (std::vector<std::string>{a, b}));
}

// A name is the path's 64-bit FNV-1a hash in 16 hex digits, a dash, the version and .webp. An
// empty version becomes v. Each character outside the allowed ones turns into one underscore, also
// when it takes two bytes in UTF-8: the colon and the accented letter together give two.
TEST(CatalogPreview, CacheNamesHashThePathAndKeepTheVersionSafe) {
  // With no bytes to mix in, the hash is FNV's starting value, which the empty path's name below
  // shows again.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  const struct {
    std::string preview, version, name;
  } cases[] = {
      {"abc", "1.0 beta", "e71fa2190541574b-1.0_beta.webp"},
      {"abc", "", "e71fa2190541574b-v.webp"},
      {"abc", "1.0 ", "e71fa2190541574b-1.0_.webp"},
      {"abc", "1.0", "e71fa2190541574b-1.0.webp"},
      {"abc", "../x\\y:\u00e9", "e71fa2190541574b-.._x_y__.webp"},
      {"", "v", "cbf29ce484222325-v.webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_preview_file_name(c.preview, c.version), c.name) << c.version;
}

TEST(CatalogPreview, AWebpImageStartsWithItsRiffHeader) {
  // RIFF has to fill bytes 0 to 3 and WEBP bytes 8 to 11, so 12 bytes are the least that can pass.
  // The four between them may hold anything, as 0 and 0x1c show. Lengths are spelled out because
  // the texts contain NULs.
  const struct {
    std::string bytes;
    bool webp;
  } cases[] = {
      {std::string("RIFF\0\0\0\0WEBP", 12), true},    {std::string("RIFF\x1c\0\0\0WEBPVP8L", 16), true},
      {std::string("RIFF\0\0\0\0WEB", 11), false},    {std::string("RIFF\0\0\0\0WEBX", 12), false},
      {std::string("RIFF\0\0\0\0\0WEBP", 13), false}, {std::string("RIFX\0\0\0\0WEBP", 12), false},
      {"<!doctype html><html></html>", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_webp(c.bytes), c.webp) << c.bytes;
}

}  // namespace
}  // namespace morva_theme_engine
