/*
 * Parses small JSON texts with ancillary_retry_request_from_json and compares the whole result, a
 * filled request or an exact error text, with the table.
 */
#include "src/app/ops/ancillary_retry.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

TEST(AncillaryRetryRequest, ReadsItsThreeKeys) {
  const struct {
    const char* text;
    // An absent purgeUserData reads as false, but an explicit null is an error; for path, null
    // means no value. The unknown key extra is ignored.
    Expected<AncillaryRetryRequest, std::string> expected;
  } cases[] = {
      {R"({"actions":["a","b"],"path":"/x","purgeUserData":true,"extra":1})",
       AncillaryRetryRequest{{"a", "b"}, "/x", true}},
      {R"({"actions":[],"path":null})", AncillaryRetryRequest{{}, std::nullopt, false}},
      {R"({"path":"/x"})", std::unexpected("missing field `actions`")},
      {R"({"actions":"a"})", std::unexpected(R"(invalid type: string "a", expected a sequence)")},
      {R"({"actions":[1]})", std::unexpected("invalid type: integer `1`, expected a string")},
      {R"({"actions":[],"purgeUserData":null})", std::unexpected("invalid type: null, expected a boolean")},
      // The first problem in document order is reported.
      {R"({"path":7,"actions":1})", std::unexpected("invalid type: integer `7`, expected a string")},
      {R"(["a"])", std::unexpected("invalid type: sequence, expected struct AncillaryRetryRequest")},
  };
  // The parse result is dereferenced unchecked, so a new text must be well-formed JSON.
  for (const auto& c : cases) EXPECT_EQ(ancillary_retry_request_from_json(*json::parse(c.text)), c.expected) << c.text;
}

}  // namespace
}  // namespace morva
