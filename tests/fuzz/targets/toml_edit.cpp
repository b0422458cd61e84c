// The TOML editor on any text toml++ accepts: the text prints back byte for
// byte and reads as toml++ reads it; then each edit, made on every table
// and key of it in turn, gives a text toml++ reads as the input plus
// exactly that change, keeps every other line, and reads back as toml++
// reads it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/toml/document.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/support/toml_model.hpp"

namespace {

using morva::testing::editor_model;
using morva::testing::ModelJson;
using morva::testing::tomlpp_model;
using morva_toml::Document;
using morva_toml::ItemKind;
using morva_toml::Table;
using morva_toml::ValueKind;

// A table's place: the keys from the root, and for an element of an array
// of tables its index.
struct Step {
  std::string key;
  int index = -1;
};
using Path = std::vector<Step>;

void collect(const Table& table, Path& path, std::vector<Path>& out) {
  if (out.size() >= 12) return;
  out.push_back(path);
  for (const auto& entry : table.entries()) {
    if (entry.item.kind == ItemKind::Table) {
      path.push_back({entry.key, -1});
      collect(*entry.item.table, path, out);
      path.pop_back();
    } else if (entry.item.kind == ItemKind::ArrayOfTables) {
      for (size_t i = 0; i < entry.item.elements.size() && i < 2; ++i) {
        path.push_back({entry.key, static_cast<int>(i)});
        collect(*entry.item.elements[i], path, out);
        path.pop_back();
      }
    }
  }
}

Table* find_table(Document& doc, const Path& path) {
  Table* table = &doc.root();
  for (const Step& step : path) {
    const morva_toml::Item* item = table->find(step.key);
    if (!item) return nullptr;
    table = step.index < 0 ? item->table : item->elements[static_cast<size_t>(step.index)];
  }
  return table;
}

// The body of the table at `path` in a model, and of its parent.
ModelJson& body_at(ModelJson& model, const Path& path) {
  ModelJson* at = &model["T"];
  for (const Step& step : path) {
    ModelJson* node = &(*at)[step.key];
    if (step.index >= 0) node = &(*node)[static_cast<size_t>(step.index)];
    at = &(*node)["T"];
  }
  return *at;
}

// Keys in any order: an added key's place among sections is the text's.
nlohmann::json unordered(const ModelJson& model) { return nlohmann::json::parse(model.dump()); }

// The lines of a text, without their line endings (a final line break ends
// the last line rather than beginning another).
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n') {
      std::string_view line = text.substr(start, i - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (i > start || i < text.size()) out.push_back(line);
      start = i + 1;
    }
  return out;
}

std::string_view without_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text; }

// Whether every line of `small` stands in `big`, in the same order (the
// byte-order mark stays in front of the text, whatever its first line).
bool lines_kept(std::string_view small, std::string_view big) {
  const auto a = lines(without_bom(small));
  const auto b = lines(without_bom(big));
  size_t j = 0;
  for (const auto line : a) {
    while (j < b.size() && b[j] != line) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

// The edited text reads back as toml++ reads it, and as `expected` says.
void check_result(const Document& edited, const ModelJson& expected) {
  const std::string out = edited.print();
  const ModelJson read = tomlpp_model(out);
  FUZZ_CHECK(!read.is_null());
  FUZZ_CHECK(unordered(read) == unordered(expected));
  auto again = Document::parse(out);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->print() == out);
  FUZZ_CHECK(editor_model(*again) == read);
}

// Removes from `model` the tables above `path` that an emptied table without
// a header of its own leaves empty: they leave the text too.
void prune(ModelJson& model, Path path, Document& doc) {
  while (!path.empty()) {
    Table* table = find_table(doc, path);
    if (!table || table->has_header() || path.back().index >= 0 || !body_at(model, path).empty()) return;
    const std::string key = path.back().key;
    path.pop_back();
    body_at(model, path).erase(key);
  }
}

}  // namespace

MORVA_FUZZ_TARGET(toml_edit) {
  auto parsed = Document::parse(std::string(data));
  if (!parsed) return;
  FUZZ_CHECK(parsed->print() == data);
  const ModelJson model = tomlpp_model(data);
  FUZZ_CHECK(editor_model(*parsed) == model);
  if (data.size() > 4096) return;

  std::vector<Path> paths;
  Path start;
  collect(parsed->root(), start, paths);
  const auto fresh = [&] { return std::move(*Document::parse(std::string(data))); };

  for (const Path& path : paths) {
    std::vector<std::pair<std::string, ItemKind>> keys;
    for (const auto& entry : find_table(*parsed, path)->entries()) {
      if (keys.size() == 6) break;
      keys.emplace_back(entry.key, entry.item.kind);
    }
    for (const auto& [key, kind] : keys) {
      // Set: a value is replaced where it stands; a table gives way.
      {
        Document doc = fresh();
        Table& table = *find_table(doc, path);
        const morva_toml::Item* item = table.find(key);
        const bool was_value = item->kind == ItemKind::Value;
        std::string expected_text;
        if (was_value) {
          const auto& s = doc.statement(item->statement);
          const std::string_view whole = doc.source();
          const size_t at = static_cast<size_t>(s.text.data() - whole.data());
          expected_text = std::string(whole.substr(0, at + s.value.begin)) + "\"edited\"" +
                          std::string(whole.substr(at + s.value.end));
        }
        doc.set(table, key, "\"edited\"");
        ModelJson expected = model;
        body_at(expected, path)[key] = ModelJson{{"s", "edited"}};
        check_result(doc, expected);
        if (was_value) FUZZ_CHECK(doc.print() == expected_text);
      }
      // Remove: the entry and what lies below it go, nothing else.
      {
        Document doc = fresh();
        ModelJson expected = model;
        body_at(expected, path).erase(key);
        prune(expected, path, doc);
        FUZZ_CHECK(doc.remove(*find_table(doc, path), key));
        check_result(doc, expected);
        FUZZ_CHECK(lines_kept(doc.print(), data));
      }
      // Keep the table as it loses its last entry.
      if (!path.empty() && keys.size() == 1 && !find_table(*parsed, path)->has_header() && path.back().index < 0) {
        Document doc = fresh();
        Table& table = *find_table(doc, path);
        doc.keep_header(table);
        FUZZ_CHECK(doc.remove(table, key));
        ModelJson expected = model;
        body_at(expected, path).erase(key);
        check_result(doc, expected);
      }
      // Rename a table or an array of tables where it stands.
      if (kind != ItemKind::Value && !find_table(*parsed, path)->find(key + "-renamed")) {
        Document doc = fresh();
        doc.rename(*find_table(doc, path), key, key + "-renamed");
        ModelJson expected = model;
        ModelJson& body = body_at(expected, path);
        body[key + "-renamed"] = body[key];
        body.erase(key);
        check_result(doc, expected);
        FUZZ_CHECK(lines(doc.print()).size() == lines(data).size());
      }
      if (kind != ItemKind::Value) continue;
      const auto& value = parsed->value(*find_table(*parsed, path)->find(key));
      if (value.kind != ValueKind::InlineTable) continue;
      // An inline table becomes a section of the same entries.
      {
        Document doc = fresh();
        doc.inline_to_section(*find_table(doc, path), key, key);
        ModelJson expected = model;
        ModelJson& entry = body_at(expected, path)[key];
        entry = ModelJson{{"T", entry["I"]}};
        check_result(doc, expected);
      }
      // An entry of the inline table goes, the braces stay.
      if (!value.entries.empty()) {
        const std::string inner = value.entries.front().key.front().name;
        Document doc = fresh();
        FUZZ_CHECK(doc.remove_inline_entry(*find_table(doc, path), key, inner));
        ModelJson expected = model;
        body_at(expected, path)[key]["I"].erase(inner);
        check_result(doc, expected);
        FUZZ_CHECK(lines(doc.print()).size() == lines(data).size());
      }
    }
    // A new key, and a new table with a key in it.
    if (!find_table(*parsed, path)->find("fuzz_new")) {
      Document doc = fresh();
      doc.set(*find_table(doc, path), "fuzz_new", "1");
      ModelJson expected = model;
      body_at(expected, path)["fuzz_new"] = ModelJson{{"i", 1}};
      check_result(doc, expected);
      FUZZ_CHECK(lines_kept(data, doc.print()));

      Document sub = fresh();
      Table& table = sub.add_table(*find_table(sub, path), "fuzz_new");
      sub.set(table, "x", "true");
      ModelJson with_table = model;
      body_at(with_table, path)["fuzz_new"] = ModelJson{{"T", {{"x", true}}}};
      check_result(sub, with_table);
      FUZZ_CHECK(lines_kept(data, sub.print()));
    }
  }
}
