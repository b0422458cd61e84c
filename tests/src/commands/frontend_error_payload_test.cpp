#include "src/commands/frontend_error_payload.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

using json::Json;

struct Case {
  const char* name;
  const char* payload;
  Expected<FrontendErrorPayload, std::string> expected;
};

TEST(FrontendErrorPayloadTest, ReadsTheObjectAndArrayFormsAndRefusesTheRest) {
  const std::string long_text(100000, 'x');
  const std::vector<Case> cases = {
      {"kind and message only", R"({"kind":"render","message":"boom"})",
       FrontendErrorPayload{"render", "boom", std::nullopt, std::nullopt}},
      {"all four, extra keys ignored", R"({"kind":"k","message":"m","stack":"s","componentStack":"c","x":1})",
       FrontendErrorPayload{"k", "m", "s", "c"}},
      {"null optionals", R"({"kind":"k","message":"m","stack":null,"componentStack":null})",
       FrontendErrorPayload{"k", "m", std::nullopt, std::nullopt}},
      {"missing message", R"({"kind":"k"})", std::unexpected("missing field `message`")},
      {"missing kind", R"({"message":"m"})", std::unexpected("missing field `kind`")},
      {"message not a string", R"({"kind":"k","message":5})",
       std::unexpected("invalid type: integer `5`, expected a string")},
      {"stack not a string", R"({"kind":"k","message":"m","stack":false})",
       std::unexpected("invalid type: boolean `false`, expected a string")},
      {"array of four", R"(["k","m",null,"c"])", FrontendErrorPayload{"k", "m", std::nullopt, "c"}},
      {"short array", R"(["k","m","s"])",
       std::unexpected("invalid length 3, expected struct FrontendErrorPayload with 4 elements")},
      {"empty array", "[]", std::unexpected("invalid length 0, expected struct FrontendErrorPayload with 4 elements")},
      {"long array", R"(["k","m","s","c","e"])", std::unexpected("invalid length 5, expected fewer elements in array")},
      {"array with a number", R"([1,"m",null,null])", std::unexpected("invalid type: integer `1`, expected a string")},
      {"a string", R"("boom")", std::unexpected("invalid type: string \"boom\", expected struct FrontendErrorPayload")},
      {"null", "null", std::unexpected("invalid type: null, expected struct FrontendErrorPayload")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frontend_error_payload_from_json(Json::parse(c.payload)), c.expected);
  }
  Json big = {{"kind", long_text}, {"message", long_text}, {"stack", long_text}};
  EXPECT_EQ(frontend_error_payload_from_json(big),
            (FrontendErrorPayload{long_text, long_text, long_text, std::nullopt}))
      << "no length limit";
}

TEST(FrontendErrorPayloadTest, AsAnArgumentItsRefusalNamesTheKeyPayload) {
  const auto arg = frontend_error_payload_arg();
  EXPECT_EQ(arg.spec.kind, ArgKind::Object);
  EXPECT_EQ(arg.extract("log_frontend_error", Json{{"payload", {{"kind", "k"}}}}).error(),
            "invalid args `payload` for command `log_frontend_error`: missing field `message`");
  EXPECT_EQ(arg.extract("log_frontend_error", Json::object()).error(),
            "invalid args `payload` for command `log_frontend_error`: "
            "command log_frontend_error missing required key payload");
}

}  // namespace
}  // namespace morva
