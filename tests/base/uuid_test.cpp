#include "base/uuid.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/failing_random.hpp"

namespace morva {
namespace {

TEST(RandomUuid, FreshVersionFourInBothForms) {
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

TEST(RandomUuid, AFailedRandomSourceGivesNoUuid) {
  testing::FailingRandomSource failing;
  for (const auto& result : {random_uuid(), random_uuid_hex()}) {
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), "the system's random source failed");
  }
}

}  // namespace
}  // namespace morva
