/*
 * Checks the shape of freshly made UUIDs, the strict text check, and the error when no random
 * bytes can be had. Both generators return a result that holds either the text or an error, so the
 * tests assert success before reading it.
 */
#include "base/uuid.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/failing_random.hpp"

namespace morva {
namespace {

TEST(RandomUuid, FreshVersionFourInBothForms) {
  // The fixed 4 is the version digit, and [89ab] is the variant, whose top two bits are 10. The
  // pattern without hyphens has them at the same digits.
  const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex hex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  const auto a = random_uuid(), b = random_uuid();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, hyphenated)) << *a;
  EXPECT_NE(*a, *b);
  const auto c = random_uuid_hex(), d = random_uuid_hex();
  ASSERT_TRUE(c && d);
  EXPECT_TRUE(std::regex_match(*c, hex)) << *c;
  EXPECT_NE(*c, *d);
}

TEST(UuidText, OnlyTheWrittenFormPasses) {
  EXPECT_TRUE(is_uuid_text(random_uuid().value()));
  // Two rows contain slashes; the second has the right length and hyphens, so only the check of
  // each character refuses it.
  const struct {
    std::string_view text;
    bool passes;
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},  // capitals
      {"0f8fad5bd9cb469fa16570867728950e", false},      // no hyphens
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},   // one digit short
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"../../../../../../x/d9cb-469f-a16570867", false},
      {"0f8fad5b-d9cb-469f-a165-7086772895/e", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.passes) << c.text;
}

TEST(RandomUuid, AFailedRandomSourceGivesNoUuid) {
  // Must be constructed before the two calls below and outlive them.
  testing::FailingRandomSource failing;
  for (const auto& result : {random_uuid(), random_uuid_hex()}) {
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), "the system's random source failed");
  }
}

}  // namespace
}  // namespace morva
