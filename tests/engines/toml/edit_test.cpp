// The editor's edits as golden texts: each case's result is exactly the
// expected text (every byte outside the edited entries as it was), and
// toml++ reads it as the input plus exactly the intended change.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engines/toml/document.hpp"
#include "tests/support/toml_model.hpp"

namespace morva_toml {
namespace {

using morva::testing::editor_model;
using morva::testing::ModelJson;
using morva::testing::tomlpp_model;

// Walks down from the root, one key a step. Each key must exist and hold a table, because the
// result of find is used unchecked and is null for an unknown key. The table still belongs to the
// document.
Table& table_at(Document& doc, std::initializer_list<std::string_view> path) {
  Table* table = &doc.root();
  for (const std::string_view key : path) table = table->find(key)->table;
  return *table;
}

// States the outcome twice, as exact text and as a change to the model, so a wrong golden text is
// caught by toml++ and a wrong layout by the text.
struct EditCase {
  std::string name;
  std::string input;
  std::function<void(Document&)> edit;
  std::string expected;
  // The change as toml++ sees it, on the input's model (keys in any order).
  std::function<void(ModelJson& root)> change;
};

// Parses the input, edits it, prints it and compares the text. Then the change is applied to
// toml++'s model of the input and compared with its model of the output.
void run(const EditCase& c) {
  SCOPED_TRACE(c.name);
  auto doc = Document::parse(c.input);
  ASSERT_TRUE(doc) << doc.error().to_string();
  c.edit(*doc);
  const std::string out = doc->print();
  EXPECT_EQ(out, c.expected);
  ModelJson expected = tomlpp_model(c.input);
  // In the model, "T" holds the entries of a table and "I" those of an inline table; the change
  // receives the root's entries directly.
  c.change(expected["T"]);
  const ModelJson read = tomlpp_model(out);
  ASSERT_FALSE(read.is_null()) << out;
  // Parsing into nlohmann::json sorts the keys. The change may append a key that the editor places
  // elsewhere, so order must not count here.
  EXPECT_EQ(nlohmann::json::parse(read.dump()), nlohmann::json::parse(expected.dump()));
  // The printed text must also be readable by the editor itself, with the same tree that toml++
  // sees.
  auto again = Document::parse(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(editor_model(*again), read);
}

// The model's form of a string; integers use "i" in the same way, and booleans stand bare.
ModelJson str(std::string_view s) { return ModelJson{{"s", s}}; }

TEST(TomlEdit, RootKeysAreSetReplacedAndRemovedInPlace) {
  // A new root key has to stand above the first section header, since below it TOML would count it
  // to that section. This is why the value that replaces [x] and [x.y] moves up behind "model"
  // instead of taking the place of the removed headers.
  const EditCase cases[] = {
      {"a value is replaced where it stands and its comment stays", "# top\nmodel = \"old\"   # the model\nother = 1\n",
       [](Document& d) { d.set(d.root(), "model", string_text("new")); },
       "# top\nmodel = \"new\"   # the model\nother = 1\n", [](ModelJson& r) { r["model"] = str("new"); }},
      {"a new key follows the last key of the root, before the sections", "model = \"m\"\n\n[features]\ngoals = true\n",
       [](Document& d) { d.set(d.root(), "personality", string_text("friendly")); },
       "model = \"m\"\npersonality = \"friendly\"\n\n[features]\ngoals = true\n",
       [](ModelJson& r) { r["personality"] = str("friendly"); }},
      {"the first key of a root without keys goes above the first section and its comment",
       "# Morva\n\n# providers\n[model_providers.a]\nname = \"A\"\n",
       [](Document& d) { d.set(d.root(), "model", string_text("m")); },
       "# Morva\n\nmodel = \"m\"\n\n# providers\n[model_providers.a]\nname = \"A\"\n",
       [](ModelJson& r) { r["model"] = str("m"); }},
      {"a key goes, its neighbours and comments stay", "a = 1\n# about b\nb = \"x\" # gone with b\nc = 3\n",
       [](Document& d) { d.remove(d.root(), "b"); }, "a = 1\n# about b\nc = 3\n", [](ModelJson& r) { r.erase("b"); }},
      {"new lines take the document's line ending and a text without a final break keeps none", "a = 1\r\nb = 2",
       [](Document& d) { d.set(d.root(), "c", bool_text(true)); }, "a = 1\r\nb = 2\r\nc = true",
       [](ModelJson& r) { r["c"] = true; }},
      {"strings are basic strings with escapes", "a = 1\n",
       [](Document& d) { d.set(d.root(), "a", string_text("C:\\x \"q\"\n[t]")); }, "a = \"C:\\\\x \\\"q\\\"\\n[t]\"\n",
       [](ModelJson& r) { r["a"] = str("C:\\x \"q\"\n[t]"); }},
      {"a table under the key gives way to the value", "model = 1\n[x]\nk = 1\n[x.y]\nz = 2\n[w]\n",
       [](Document& d) { d.set(d.root(), "x", string_text("v")); }, "model = 1\nx = \"v\"\n[w]\n",
       [](ModelJson& r) { r["x"] = str("v"); }},
      {"a multi-line value is replaced whole", "args = [\n  \"a\", # one\n  \"b\",\n] # end\nnext = 1\n",
       [](Document& d) { d.set(d.root(), "args", string_array_text(std::vector<std::string>{"c"})); },
       "args = [\"c\"] # end\nnext = 1\n", [](ModelJson& r) { r["args"] = ModelJson::array({str("c")}); }},
  };
  for (const auto& c : cases) run(c);
}

TEST(TomlEdit, ALargeTableFindsItsKeysThroughItsEdits) {
  // Large tables are searched through an index, which every edit keeps.
  std::string input, expected;
  // Twenty keys at first; the two removals leave 18 and the added key makes it 19.
  for (int i = 0; i < 20; ++i) input += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (int i = 0; i < 20; ++i)
    if (i != 3 && i != 17) expected += "k" + std::to_string(i) + " = " + (i == 10 ? "99" : std::to_string(i)) + "\n";
  expected += "k20 = 20\n";
  run({"removals below and around the index's threshold, a value set, a key added", input,
       [](Document& d) {
         d.remove(d.root(), "k3");
         // The value is TOML text and goes in as given, so this is the integer 99. Strings need
         // string_text for their quotes and escapes.
         d.set(d.root(), "k10", "99");
         d.remove(d.root(), "k17");
         d.set(d.root(), "k20", "20");
         // Looks up every key on the edited document itself, because parsing the printed text
         // again would build its tables afresh and hide a stale index.
         for (int i = 0; i < 21; ++i)
           EXPECT_EQ(d.root().find("k" + std::to_string(i)) != nullptr, i != 3 && i != 17) << i;
       },
       expected,
       [](ModelJson& r) {
         r.erase("k3");
         r.erase("k17");
         r["k10"] = ModelJson{{"i", 99}};
         r["k20"] = ModelJson{{"i", 20}};
       }});
  // The same keys with a sub-table as the 21st entry, to see that a rename takes the old name out
  // of the search, puts the new one in and leaves the other keys findable.
  auto doc = Document::parse("[t]\n" + input + "[t.sub]\n");
  ASSERT_TRUE(doc);
  Table& t = *doc->root().find("t")->table;
  doc->rename(t, "sub", "renamed");
  EXPECT_EQ(t.find("sub"), nullptr);
  ASSERT_NE(t.find("renamed"), nullptr);
  EXPECT_NE(t.find("k19"), nullptr);
}

TEST(TomlEdit, TablesAreMadeWhereTheirSiblingsStand) {
  // TOML does not let a header reopen a table made by dotted keys, so such a table must grow by
  // dotted keys. A table that exists only through its sub-sections may still get a header. New
  // sections go in before the comment that leads the next section, so that it stays with its own.
  const EditCase cases[] = {
      {"a new section at the end, a blank line before it", "model = \"m\"\n",
       [](Document& d) { d.set(d.add_table(d.root(), "features"), "goals", bool_text(false)); },
       "model = \"m\"\n\n[features]\ngoals = false\n",
       [](ModelJson& r) {
         r["features"] = ModelJson{{"T", {{"goals", false}}}};
       }},
      {"a sub-table follows the last section below its parent, before what comes next",
       "[mcp_servers.a]\ncommand = \"x\"\n\n[mcp_servers.a.env]\nK = \"1\"\n\n# other\n[other]\nk = 1\n",
       [](Document& d) { d.set(d.add_table(table_at(d, {"mcp_servers"}), "b"), "command", string_text("y")); },
       "[mcp_servers.a]\ncommand = \"x\"\n\n[mcp_servers.a.env]\nK = \"1\"\n\n[mcp_servers.b]\ncommand = \"y\"\n\n# "
       "other\n[other]\nk = 1\n",
       [](ModelJson& r) {
         r["mcp_servers"]["T"]["b"] = ModelJson{{"T", {{"command", str("y")}}}};
       }},
      {"a table made by dotted keys grows by dotted keys", "features.goals = true\nmodel = \"m\"\n\n[x]\n",
       [](Document& d) { d.set(table_at(d, {"features"}), "image_generation", bool_text(false)); },
       "features.goals = true\nfeatures.image_generation = false\nmodel = \"m\"\n\n[x]\n",
       [](ModelJson& r) { r["features"]["T"]["image_generation"] = false; }},
      {"a table only implied by its sub-sections gets its header above them", "[features.extra]\nk = 1\n",
       [](Document& d) { d.set(table_at(d, {"features"}), "goals", bool_text(true)); },
       "[features]\ngoals = true\n\n[features.extra]\nk = 1\n",
       [](ModelJson& r) { r["features"]["T"]["goals"] = true; }},
      {"a kept table gets its header where its last section stood",
       "model = 1\n\n[mcp_servers.a]\ncommand = \"x\"\n\n[other]\n",
       [](Document& d) {
         Table& servers = table_at(d, {"mcp_servers"});
         // Must come before the removal: "a" is the only entry, and without a header of its own
         // the table would vanish from the text with it, as the next case shows.
         d.keep_header(servers);
         d.remove(servers, "a");
       },
       "model = 1\n\n[mcp_servers]\n\n[other]\n", [](ModelJson& r) { r["mcp_servers"]["T"].erase("a"); }},
      {"without a header, an emptied table leaves the text", "[mcp_servers.a]\ncommand = \"x\"\n",
       [](Document& d) { d.remove(table_at(d, {"mcp_servers"}), "a"); }, "",
       [](ModelJson& r) { r.erase("mcp_servers"); }},
  };
  for (const auto& c : cases) run(c);
}

TEST(TomlEdit, InlineTablesLoseEntriesAndBecomeSections) {
  // The comment and the key around the inline table are there to show that the edit stays within
  // the braces.
  const auto headers = [](std::string inner) { return "[p]\nhttp_headers = { " + inner + " } # h\nname = \"P\"\n"; };
  const auto drop = [](Document& d) { d.remove_inline_entry(table_at(d, {"p"}), "http_headers", "x-actor"); };
  const auto erased = [](ModelJson& r) { r["p"]["T"]["http_headers"]["I"].erase("x-actor"); };
  // An entry goes together with one comma and the blanks beside it: the comma after it, or for the
  // last entry the one before it. Removing the only entry leaves {} without inner blanks. The
  // quoted "x-actor" is found too, as keys are compared by name and not by spelling.
  const EditCase cases[] = {
      {"first of three", headers("x-actor = \"s\", A = \"1\", B = \"2\""), drop, headers("A = \"1\", B = \"2\""),
       erased},
      {"middle", headers("A = \"1\",x-actor = \"s\" ,  B = \"2\""), drop, headers("A = \"1\",B = \"2\""), erased},
      {"last", headers("A = \"1\", \"x-actor\" = \"s\""), drop, headers("A = \"1\""), erased},
      {"only", headers("x-actor = \"s\""), drop, "[p]\nhttp_headers = {} # h\nname = \"P\"\n", erased},
      {"an inline server becomes a section after its block, entries as written, renamed",
       "[mcp_servers]\nfiles = { command = \"npx\", args = [\"-y\"], env = { K = \"v\" } } # files\nother = 1\n\n"
       "[next]\n",
       [](Document& d) { d.inline_to_section(table_at(d, {"mcp_servers"}), "files", "docs"); },
       "[mcp_servers]\nother = 1\n\n[mcp_servers.docs] # files\ncommand = \"npx\"\nargs = [\"-y\"]\nenv = { K = "
       "\"v\" }\n\n[next]\n",
       [](ModelJson& r) {
         ModelJson& servers = r["mcp_servers"]["T"];
         // The entries move from "I" to "T", as an inline table has become a section. Its env
         // stays inline, so the nested part is copied unchanged.
         servers["docs"] = ModelJson{{"T", servers["files"]["I"]}};
         servers.erase("files");
       }},
  };
  for (const auto& c : cases) run(c);
}

TEST(TomlEdit, ARenameRewritesTheHeadersAndDottedKeysThatNameTheTable) {
  // Each header and dotted key that passes through the table changes in that one part only, and
  // blanks around the dots stay. The new name "c d" needs quotes because a bare key cannot hold a
  // space. The header of the sibling b is left alone.
  const EditCase cases[] = {
      {"a section with its sub-sections keeps its place",
       "[mcp_servers.a]\ncommand = \"x\"\n[mcp_servers.a.env]\nK = \"1\"\n[ mcp_servers . \"a\" . more ]\n"
       "[mcp_servers.b]\n",
       [](Document& d) { d.rename(table_at(d, {"mcp_servers"}), "a", "c d"); },
       "[mcp_servers.\"c d\"]\ncommand = \"x\"\n[mcp_servers.\"c d\".env]\nK = \"1\"\n[ mcp_servers . \"c d\" . "
       "more ]\n[mcp_servers.b]\n",
       [](ModelJson& r) {
         ModelJson& servers = r["mcp_servers"]["T"];
         // The entries are the same under the new name, sub-tables included; only the key differs.
         servers["c d"] = servers["a"];
         servers.erase("a");
       }},
      {"dotted keys of an outer block",
       "mcp_servers.a.command = \"x\"\nmcp_servers.a.env.K = \"1\"\n[mcp_servers.a.more]\n",
       [](Document& d) { d.rename(table_at(d, {"mcp_servers"}), "a", "b"); },
       "mcp_servers.b.command = \"x\"\nmcp_servers.b.env.K = \"1\"\n[mcp_servers.b.more]\n",
       [](ModelJson& r) {
         ModelJson& servers = r["mcp_servers"]["T"];
         servers["b"] = servers["a"];
         servers.erase("a");
       }},
  };
  for (const auto& c : cases) run(c);
}

}  // namespace
}  // namespace morva_toml
