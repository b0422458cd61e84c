// The editor's reading of documents: every text prints back byte for byte,
// and its tree (tables, arrays of tables, values, file order) is toml++'s.
#include "engines/toml/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/config_fixtures.hpp"
#include "tests/support/toml_model.hpp"

namespace morva_toml {
namespace {

using morva::testing::config_corpus;
using morva::testing::editor_model;
using morva::testing::tomlpp_model;

// The two checks cover different losses: printing shows whether blanks, comments and line endings
// survive, while the models show whether the editor understood the structure.
TEST(TomlDocument, TheCorpusPrintsBackByteForByteAndReadsAsTomlppReadsIt) {
  for (const auto& fixture : config_corpus()) {
    SCOPED_TRACE(fixture.name);
    auto doc = Document::parse(fixture.text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc->print(), fixture.text);
    // Compared as dumped text, so the order of keys counts as well as their values.
    EXPECT_EQ(editor_model(*doc).dump(1), tomlpp_model(fixture.text).dump(1));
  }
}

TEST(TomlDocument, LayoutsAtTheEdgesOfTheGrammar) {
  // Texts without a final line break must not gain one, and CRLF must survive even inside a
  // multi-line string. In the case of eight single quotes, three open the string, two are its
  // content and three close it.
  const std::string cases[] = {
      "",
      "\n",
      "a = 1",
      "a = 1\r\n",
      "a=\"\"",
      "a = ''",
      "a = \"\"\"\"\"\"",
      "a = '''''''' # two quotes",
      "a = \"\"\"\r\nx\r\ny\"\"\"\r\n",
      "a = [ [ 1, 2 ], [ \"x\", { b = [ 3 ] } ] ]\n",
      "a = {}\nb = { c.d = 1, c.e = \"x\" }\n",
      "[ t . \"u\" . 'v' ]  # header\nk = 1\n",
      "[[ t ]]\n[[t]]\nk = 1\n",
      "a = [\n]\n",
      "a = [ # c\n  1 # d\n  , 2 ,\n]\n",
      "x = \"a\\\"b\\\\\" # \"fake\" = 1\n",
      "t = 1979-05-27 07:32:00.5+01:00 # time\n",
      "\"\" = 1\n",
      "[a.b.x]\n[a]\nb.c = 1\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc->print(), text);
    EXPECT_EQ(editor_model(*doc).dump(1), tomlpp_model(text).dump(1));
  }
}

// Places count from 1 and name the point where reading failed: in "b =" the line break is the
// fourth character, hence column 4, and for the repeated key it is the column of the second value.
TEST(TomlDocument, ARefusalCarriesTomlppsDescriptionAndPlace) {
  // Bracket lines on which toml++'s header-only form asserts: the compiled
  // library refuses them as text.
  const std::pair<std::string, std::string> cases[] = {
      {"[", "Error while parsing table header: encountered end-of-file (line 1, column 2)"},
      {"[.]",
       "Error while parsing key: expected bare key starting character or string delimiter, saw '.' (line 1, column 2)"},
      {"[..]",
       "Error while parsing key: expected bare key starting character or string delimiter, saw '.' (line 1, column 2)"},
      {"[!]",
       "Error while parsing key: expected bare key starting character or string delimiter, saw '!' (line 1, column 2)"},
      {"a = 1\nb =\n", "Error while parsing key-value pair: expected value, saw '\\n' (line 2, column 4)"},
      {"a = 1\na = 2\n", "Error while parsing key-value pair: cannot redefine existing integer 'a' (line 2, column 5)"},
  };
  for (const auto& [text, description] : cases) {
    SCOPED_TRACE(text);
    auto doc = Document::parse(text);
    // A refused text yields no document, only the error.
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().to_string(), description);
  }
}

}  // namespace
}  // namespace morva_toml
