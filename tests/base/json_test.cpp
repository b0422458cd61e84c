#include "base/json.hpp"

#include <gtest/gtest.h>

namespace morva::json {
namespace {

using namespace std::string_literals;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CheckedJson, RefusesWhatTheSystemRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {"{\"a\":1} \t\r\n", true},
      {"\xEF\xBB\xBF{\"a\":1}", false},  // byte-order mark
      {R"({"a":1} x)", false},           // trailing text
      {R"({"a":1}{})", false},
      {R"({"a":1,"a":2})", false},       // duplicate key
      {R"({"x":{"a":1,"a":1}})", false},
      {R"({"a":{"k":1},"b":{"k":1}})", true},  // same key in sibling objects
      {"", false},
      {"null", true},
      {nested(127), true},
      {nested(128), false},
      {"{\"a\":1}\f", false},  // form feed is no JSON white space
      // A NUL ends nothing: after the value it is trailing text, inside it an error.
      {"{\"a\":1}\0"s, false},
      {"{\"a\":1}\0\0\0\0"s, false},  // zero padding after a power loss
      {"{\"a\":1}\n\0{\"b\":2}"s, false},
      {"{\"a\":1} \0 "s, false},
      {"{\"a\":\0 1}"s, false},
      {"{\"a\":\"x\0y\"}"s, false},
      {"\0{}"s, false},
      {"\0"s, false},
      {"{\"a\":\"x\\u0000y\"}", true},  // an escaped NUL is text like any other
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
}

TEST(CheckedJson, TrailingNulIsReportedLikeOtherTrailingText) {
  const auto trailing = parse("{\"a\":1}\n \0x"s);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(),
            "syntax error while parsing value - unexpected '<U+0000>'; expected end of input at line 2 column 2");
  // Reading only a value's prefix still ignores whatever follows.
  EXPECT_EQ(compact(parse_prefix("{\"a\":1}\0x"s).value()), R"({"a":1})");
}

TEST(CheckedJson, DuplicateKeyNamesTheKey) {
  EXPECT_EQ(parse(R"({"version":"1","version":"2"})").error(), "duplicate field `version`");
}

TEST(CheckedJson, KeepsKeyOrderAndWritesCompactOrPretty) {
  auto v = parse(R"({"z":1,"a":[],"m":{"k":"中文"}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(compact(*v), R"({"z":1,"a":[],"m":{"k":"中文"}})");
  EXPECT_EQ(pretty(*v), "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {\n    \"k\": \"中文\"\n  }\n}");
}

TEST(CheckedJson, TypedReadersGiveTheSystemsTexts) {
  EXPECT_EQ(read_u64(*parse("-1")).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(*parse("1.5")).error(), "invalid type: floating point `1.5`, expected u64");
  EXPECT_FALSE(read_u64(*parse("1e2")));
  EXPECT_FALSE(read_u64(*parse("18446744073709551616")));
  EXPECT_EQ(*read_u64(*parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(*read_u32(*parse("4294967295")), UINT32_MAX);
  EXPECT_FALSE(read_u32(*parse("4294967296")));
  EXPECT_EQ(read_string(*parse("null")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_bool(*parse("\"x\"")).error(), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(unknown_variant("Auto", {"auto", "mirror"}), "unknown variant `Auto`, expected one of `auto`, `mirror`");
  const Json obj = *parse(R"({"a":null})");
  EXPECT_EQ(required(obj, "b", read_string).error(), "missing field `b`");
  EXPECT_EQ(nullable(obj, "a", read_string).value(), std::nullopt);
  EXPECT_EQ(defaulted(obj, "b", read_u64, uint64_t{900}).value(), 900u);
}

}  // namespace
}  // namespace morva::json
