/*
 * Pins down how JSON text is parsed, written and mapped to C++ records, comparing exact output and
 * exact error texts. The first tests cover the strict parser and the readers for single values.
 * The rest works mainly through records whose static fields tuple lists their members: to_json
 * follows that list to write, from_json to read, and the kind of each field decides what an absent
 * or empty member means. Tree and ReadableTree are a pair of such records, the first for writing
 * and the second for reading.
 */
#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace morva::json {
namespace {

using namespace std::string_literals;

// nested(2) gives [[]]; the depths 127 and 128 used below sit on either side of the parser's
// nesting limit.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CheckedJson, RefusesWhatTheSystemRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The s suffix keeps the NUL characters: built from a plain literal, the string would end at the
  // first one, and an object followed by zero padding would pass as the bare object.
  const Case cases[] = {
      {R"({"a":1})", true},
      {"{\"a\":1} \t\r\n", true},
      {"\xEF\xBB\xBF{\"a\":1}", false},  // byte-order mark
      {R"({"a":1} x)", false},           // trailing text
      {R"({"a":1}{})", false},
      {R"({"a":1,"a":2})", false},  // duplicate key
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

// A container that sorts its keys would give a, m, z and fail here. Chinese text is written as it
// is, not as escapes, and an empty array stays on one line in the pretty form.
TEST(CheckedJson, KeepsKeyOrderAndWritesCompactOrPretty) {
  auto v = parse(R"({"z":1,"a":[],"m":{"k":"中文"}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(compact(*v), R"({"z":1,"a":[],"m":{"k":"中文"}})");
  EXPECT_EQ(pretty(*v), "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {\n    \"k\": \"中文\"\n  }\n}");
}

// Kind and range are both checked. 1e2 is refused although it equals 100, as its notation makes it
// a floating-point number; 18446744073709551615 is the largest u64, and one more is refused rather
// than rounded or wrapped. The narrower readers draw the same line at 4294967295 and 65535.
TEST(CheckedJson, TypedReadersGiveTheSystemsTexts) {
  EXPECT_EQ(read_u64(*parse("-1")).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(*parse("1.5")).error(), "invalid type: floating point `1.5`, expected u64");
  EXPECT_FALSE(read_u64(*parse("1e2")));
  EXPECT_FALSE(read_u64(*parse("18446744073709551616")));
  EXPECT_EQ(*read_u64(*parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(*read_u32(*parse("4294967295")), UINT32_MAX);
  EXPECT_FALSE(read_u32(*parse("4294967296")));
  EXPECT_EQ(*read_u16(*parse("65535")), UINT16_MAX);
  EXPECT_EQ(read_u16(*parse("65536")).error(), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_string(*parse("null")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_bool(*parse("\"x\"")).error(), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(unknown_variant("Auto", {"auto", "mirror"}), "unknown variant `Auto`, expected one of `auto`, `mirror`");
  const Json obj = *parse(R"({"a":null})");
  // Key b is absent, key a is present but null: required reports the absence, nullable turns the
  // null into an empty optional, and defaulted returns the 900 passed in.
  EXPECT_EQ(required(obj, "b", read_string).error(), "missing field `b`");
  EXPECT_EQ(nullable(obj, "a", read_string).value(), std::nullopt);
  EXPECT_EQ(defaulted(obj, "b", read_u64, uint64_t{900}).value(), 900u);
}

// A small record family that uses every kind of field.
enum class Shade { Light, Dark };
std::string_view to_string(Shade shade) { return shade == Shade::Light ? "light" : "dark"; }
// The kind is checked first, so the conversion to std::string below is reached with text only and
// the two errors stay apart: a wrong type names the enum, an unknown text lists the accepted ones.
Expected<Shade, std::string> read_shade(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "enum Shade"));
  if (value == "light") return Shade::Light;
  if (value == "dark") return Shade::Dark;
  return std::unexpected(unknown_variant(value.get<std::string>(), {"light", "dark"}));
}

// record_name supplies the name in errors such as "expected struct Leaf". Because tags is a
// defaulted field, a leaf given as just an id reads back with an empty list.
struct Leaf {
  std::string id;
  std::vector<std::string> tags;
  static constexpr std::string_view record_name = "Leaf";
  static constexpr auto fields = std::tuple{field("id", &Leaf::id), defaulted_field("tags", &Leaf::tags)};
  bool operator==(const Leaf&) const = default;
};

// A record with no data: tag writes a fixed key and text, so in the JSON the where key tells the
// two alternatives of Tree::place apart.
struct OnDisk {
  static constexpr auto fields = std::tuple{tag("where", "disk")};
};
struct InMemory {
  uint64_t bytes = 0;
  static constexpr auto fields = std::tuple{tag("where", "memory"), field("bytes", &InMemory::bytes)};
};

// The empty forms differ: an unset note or first is written as null, while an unset extra leaves
// its key out. place starts as OnDisk, the variant's first alternative, so a fresh tree writes
// where as disk.
struct Tree {
  std::string name;
  uint32_t version = 7;
  Shade shade = Shade::Light;
  std::optional<std::string> note;
  std::optional<Leaf> first;
  std::optional<std::vector<std::string>> extra;
  std::vector<Leaf> leaves;
  std::variant<OnDisk, InMemory> place;
  static constexpr auto fields = std::tuple{field("name", &Tree::name),
                                            defaulted_field("version", &Tree::version),
                                            field("shade", &Tree::shade, read_shade),
                                            nullable_field("note", &Tree::note),
                                            nullable_field("first", &Tree::first),
                                            omitted_field("extra", &Tree::extra),
                                            defaulted_field("leaves", &Tree::leaves),
                                            field("place", &Tree::place)};
};

TEST(RecordFields, WriteEveryMemberInFieldOrder) {
  Tree tree;
  tree.name = "t";
  EXPECT_EQ(
      compact(to_json(tree)),
      R"({"name":"t","version":7,"shade":"light","note":null,"first":null,"leaves":[],"place":{"where":"disk"}})");

  tree.shade = Shade::Dark;
  tree.note = "n";
  tree.first = Leaf{"a", {"x", "y"}};
  // Set but empty, so the key appears with []; only an unset optional leaves it out.
  tree.extra = std::vector<std::string>{};
  tree.leaves = {Leaf{"b", {}}};
  tree.place = InMemory{5};
  EXPECT_EQ(compact(to_json(tree)),
            R"({"name":"t","version":7,"shade":"dark","note":"n","first":{"id":"a","tags":["x","y"]},"extra":[],)"
            R"("leaves":[{"id":"b","tags":[]}],"place":{"where":"memory","bytes":5}})");
}

struct Located {
  std::filesystem::path dir;
  std::optional<std::filesystem::path> preview;
  static constexpr auto fields = std::tuple{field("dir", &Located::dir), nullable_field("preview", &Located::preview)};
};

TEST(RecordFields, PathsAreWrittenAsTextOrFailTheWholeRecord) {
  Located located{"/store/ocean-dark", std::nullopt};
  EXPECT_EQ(compact(to_json(located)), R"({"dir":"/store/ocean-dark","preview":null})");
  located.preview = "/store/主题/cover.png";
  EXPECT_EQ(compact(to_json(located)), R"({"dir":"/store/ocean-dark","preview":"/store/主题/cover.png"})");
  // Byte FF occurs in no valid UTF-8 text. The exception leaves to_json, so the caller gets no
  // record at all, not one with the bad path missing or altered.
  located.preview = std::filesystem::path("/store/\xff/cover.png");
  try {
    (void)to_json(located);
    ADD_FAILURE() << "a path that is no UTF-8 text was written";
  } catch (const InvalidPathText& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
}

// Only the members the reader knows: the variant is written, never read.
struct ReadableTree {
  std::string name;
  uint32_t version = 7;
  Shade shade = Shade::Light;
  std::optional<std::string> note;
  std::optional<Leaf> first;
  std::optional<std::vector<std::string>> extra;
  std::vector<Leaf> leaves;
  // Errors name the record by this text, so they say struct Tree although the type is
  // ReadableTree.
  static constexpr std::string_view record_name = "Tree";
  static constexpr auto fields = std::tuple{field("name", &ReadableTree::name),
                                            defaulted_field("version", &ReadableTree::version),
                                            field("shade", &ReadableTree::shade, read_shade),
                                            nullable_field("note", &ReadableTree::note),
                                            nullable_field("first", &ReadableTree::first),
                                            omitted_field("extra", &ReadableTree::extra),
                                            defaulted_field("leaves", &ReadableTree::leaves)};
};

TEST(RecordFields, ReadBackWithTheSystemsTexts) {
  // Errors of both stages come back as one string: of the refused texts below, the duplicate key
  // is caught by parse, the rest by from_json.
  auto read = [](std::string_view text) -> Expected<ReadableTree, std::string> {
    auto value = parse(text);
    if (!value) return std::unexpected(value.error());
    return from_json<ReadableTree>(*value);
  };

  auto tree = read(R"({"shade":"dark","name":"t","note":null,"first":{"id":"a","tags":["x"]},"other":1,)"
                   R"("extra":["e"],"leaves":[{"id":"b"}]})");
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->name, "t");
  EXPECT_EQ(tree->version, 7u);  // missing: the default stays
  EXPECT_EQ(tree->shade, Shade::Dark);
  EXPECT_EQ(tree->note, std::nullopt);
  EXPECT_EQ(tree->first, (std::optional<Leaf>{Leaf{"a", {"x"}}}));
  EXPECT_EQ(tree->extra, (std::vector<std::string>{"e"}));
  EXPECT_EQ(tree->leaves, (std::vector<Leaf>{Leaf{"b", {}}}));

  // When several members are missing, the first required one in field order is named: name for {},
  // then shade once name is there. A default covers absence only, so leaves given as null is still
  // refused.
  const std::pair<std::string, std::string> refused[] = {
      {"[]", "invalid type: sequence, expected struct Tree"},
      {"{}", "missing field `name`"},
      {R"({"name":"t"})", "missing field `shade`"},
      // A bad value wins over a missing member, and the first bad value in
      // the text is the one named.
      {R"({"version":"1","shade":1})", "invalid type: string \"1\", expected u32"},
      {R"({"shade":1,"version":"1"})", "invalid type: integer `1`, expected enum Shade"},
      {R"({"name":"t","shade":"grey"})", "unknown variant `grey`, expected one of `light`, `dark`"},
      {R"({"name":"t","shade":"dark","leaves":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"t","shade":"dark","leaves":[{}]})", "missing field `id`"},
      {R"({"name":"t","shade":"dark","first":7})", "invalid type: integer `7`, expected struct Leaf"},
      {R"({"name":"t","shade":"dark","note":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"t","name":"u","shade":"dark"})", "duplicate field `name`"},
  };
  for (const auto& [text, error] : refused) {
    auto result = read(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), error) << text;
  }
}

enum class Size { Small, Large };
// Values and texts are paired by position, so the two lists must keep the same order; the name
// Size is the one errors show as enum Size.
constexpr EnumTexts<Size, 2> kSizeTexts{"Size", {Size::Small, Size::Large}, {"small", "large"}};

TEST(EnumTexts, GiveTheTextTheValueAndTheReader) {
  EXPECT_EQ(kSizeTexts.to_string(Size::Large), "large");
  // 9 is no value of the table, so to_string falls back to the first text instead of failing.
  EXPECT_EQ(kSizeTexts.to_string(static_cast<Size>(9)), "small");
  EXPECT_EQ(kSizeTexts.parse("small"), Size::Small);
  EXPECT_EQ(kSizeTexts.parse("Small"), std::nullopt);  // exact texts only
  EXPECT_EQ(kSizeTexts.read(Json("large")).value(), Size::Large);
  EXPECT_EQ(kSizeTexts.read(Json(1)).error(), "invalid type: integer `1`, expected enum Size");
  EXPECT_EQ(kSizeTexts.read(Json("huge")).error(), "unknown variant `huge`, expected one of `small`, `large`");
}

// A record also sent as an array; its tag takes no place in the array.
struct Sent {
  bool done = false;
  std::string text;
  std::optional<std::string> note;
  static constexpr std::string_view record_name = "Sent";
  static constexpr auto fields = std::tuple{tag("kind", "sent"), field("done", &Sent::done), field("text", &Sent::text),
                                            nullable_field("note", &Sent::note)};
};

// The modes differ on arrays of other than three elements. Exact refuses 2 and 4 with the same
// wording, ExactOrFewer refuses both but words the longer case differently, and LeadingMembers
// lets each absent member's own rule decide: [true,"t"] leaves the nullable note empty, [true]
// fails on text. Four elements are refused in every mode.
TEST(RecordFields, ArraysAreReadInMemberOrder) {
  const auto read = [](std::string_view text, ArrayLength length) -> std::string {
    auto sent = from_json_or_array<Sent>(*parse(text), length);
    if (!sent) return sent.error();
    return fmt::format("{}|{}|{}", sent->done, sent->text, sent->note.value_or("-"));
  };
  const struct {
    std::string_view text;
    ArrayLength length;
    std::string_view want;
  } cases[] = {
      {R"([true,"t","n"])", ArrayLength::Exact, "true|t|n"},
      {R"([true,"t",null])", ArrayLength::Exact, "true|t|-"},
      {R"({"text":"t","done":false})", ArrayLength::Exact, "false|t|-"},
      {R"([true,"t"])", ArrayLength::Exact, "invalid length 2, expected struct Sent with 3 elements"},
      {R"([true,"t","n",1])", ArrayLength::Exact, "invalid length 4, expected struct Sent with 3 elements"},
      {R"([true,"t"])", ArrayLength::ExactOrFewer, "invalid length 2, expected struct Sent with 3 elements"},
      {R"([true,"t","n",1])", ArrayLength::ExactOrFewer, "invalid length 4, expected fewer elements in array"},
      {R"([true,"t"])", ArrayLength::LeadingMembers, "true|t|-"},
      {R"([true])", ArrayLength::LeadingMembers, "missing field `text`"},
      {R"([1])", ArrayLength::LeadingMembers, "invalid type: integer `1`, expected a boolean"},
      {R"([true,"t","n",1])", ArrayLength::LeadingMembers, "invalid length 4, expected struct Sent with 3 elements"},
      {R"("x")", ArrayLength::LeadingMembers, "invalid type: string \"x\", expected struct Sent"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text, c.length), c.want) << c.text;
}

// A record derived from another is written by its base's list alone.
struct Base {
  std::string name;
  static constexpr auto fields = std::tuple{field("name", &Base::name)};
};
// The inherited list holds pointers to Base members, which also apply to a Derived. hidden is not
// in that list, so it never reaches the JSON, and adding a member here does not change the output.
struct Derived : Base {
  int hidden = 3;
};

TEST(RecordFields, DerivedRecordIsWrittenByItsBasesList) {
  Derived derived;
  derived.name = "d";
  EXPECT_EQ(compact(to_json(derived)), R"({"name":"d"})");
}

}  // namespace
}  // namespace morva::json
