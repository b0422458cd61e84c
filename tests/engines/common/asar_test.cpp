#include "engines/common/asar.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json.hpp"

namespace morva_engine {
namespace {

// ---- where the header JSON begins ---------------------------------------------

// The rule itself: the reader started at every "{" in turn, the first value
// that reads wins.
std::optional<size_t> first_value_by_restarts(std::string_view header) {
  for (size_t at = header.find('{'); at != std::string_view::npos; at = header.find('{', at + 1))
    if (morva::json::parse_prefix(header.substr(at))) return at;
  return std::nullopt;
}

std::string repeated(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(AsarHeader, StartsAtTheFirstBraceFromWhichAValueReads) {
  using namespace std::string_literals;
  struct Case {
    std::string header;
    std::optional<size_t> start;
  };
  const std::string deepest = repeated(R"({"a":)", 127) + "1" + repeated("}", 127);
  const std::string too_deep = repeated(R"({"a":)", 128) + "1" + repeated("}", 128);
  const Case cases[] = {
      {R"({"a":1})", 0},
      {"\x7b\0\0\0"s + R"({"files":{}})", 4},  // a length word holding a "{" byte
      {R"({"a" {"b":1}})", 5},                 // the first start fails where the second begins
      {R"({"x{}")", 3},                        // a start inside a string of a failed one
      {R"({"a":{})", 5},                       // an inner object closes, the outer never does
      {R"({"a":{"b":1}x)", 5},
      {R"({"a":"x{"b":1})", 7},                 // one that reads on past that string's end
      {R"({"a":"\"{\"b\":1}")", std::nullopt},  // escaped quotes stay inside the string
      {deepest, 0},                             // 127 levels read
      {too_deep, 5},                            // 128 do not; one level in, 127 remain
      {R"({"a":1e999}{"b":1})", 11},            // too large for a double
      {R"({"a":-1e-999})", 0},                  // too small is read as 0
      {R"({"a":18446744073709551616})", 0},     // beyond 64 bits is read as a double
      {R"({"a":"\ud800"}{})", 14},              // a high surrogate alone
      {R"({"a":"\ud83d\ude00"})", 0},
      {R"({"a":"\udc00"}{})", 14},
      {"{\"a\":\"\xff\"}{}", 9},           // not UTF-8
      {"{\"a\":\"\xed\xa0\x80\"}{}", 11},  // an encoded surrogate
      {"{\"a\":\"\xc3\xa9\"}", 0},
      {"{\"a\":1\0}"s, std::nullopt},  // a NUL byte ends the input
      {R"({"a":tru}{"a":nul})", std::nullopt},
      {R"({"a":-01}{"a":-0})", 9},
      {R"({"a":1.}{"a":1.0e+2})", 8},
      {R"({"a":[1,]}{"a":[1,{}]})", 10},
      {R"({"a":1,})", std::nullopt},
      {R"({ "a" : [ true , false , null ] } trailing)", 0},
      {"no brace at all", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_value_by_restarts(c.header), c.start) << c.header;  // the table itself is right
    EXPECT_EQ(find_asar_header(c.header), c.start) << c.header;
  }
}

// Headers pieced together from fragments that open, close, quote, escape and
// break values in every way, each compared with the rule.
TEST(AsarHeader, AgreesWithRestartingAtEveryBrace) {
  using namespace std::string_literals;
  const std::string fragments[] = {
      "{",
      "}",
      "[",
      "]",
      ":",
      ",",
      "\"",
      R"("a")",
      R"("files")",
      "\\",
      R"(\")",
      R"(\u00e9)",
      R"(\ud800)",
      R"(\udc00)",
      R"(\u12)",
      "1",
      "-",
      "0",
      "01",
      ".",
      "1.5",
      "1e5",
      "e",
      "E+",
      "1e999",
      "1e-999",
      "true",
      "tru",
      "null",
      " ",
      "\n",
      "\0"s,
      "\x01",
      "\xff",
      "\xc3\xa9",
      "\xc3",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "x",
      R"({"a":)",
      R"({"a":[)",
      R"({"a":"{")",
      "{}",
      "[]",
      R"({"a":1})",
      repeated(R"({"a":)", 40),
      repeated("}", 40),
      repeated("[", 30),
  };
  uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int n = 0; n < 2000; ++n) {
    std::string header;
    const size_t pieces = 1 + next() % 24;
    for (size_t i = 0; i < pieces; ++i) header += fragments[next() % std::size(fragments)];
    const auto expected = first_value_by_restarts(header);
    ASSERT_EQ(find_asar_header(header), expected) << ::testing::PrintToString(header);
  }
}

}  // namespace
}  // namespace morva_engine
