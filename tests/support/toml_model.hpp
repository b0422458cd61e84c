/*
 * Turns a TOML document into tagged JSON along two separate routes, so that a plain == compares
 * them. Tables become {"T": …}, inline tables {"I": …}, strings "s", integers "i", floats "f" and
 * dates or times "d"; booleans and arrays stay bare. The tags keep apart what JSON alone would
 * blur, such as a table and an inline table. One route walks toml++'s nodes, the other the
 * editor's entries, borrowing the first for numbers and dates. The JSON type is ordered, so key
 * order counts in the comparison.
 */
#pragma once
// Test support: the editor's reading of a document and toml++'s, each as
// one ordered JSON value (tables in file order, values typed), so that a
// test compares the two models, and toml++'s reading of an edit's result
// with the reading of its input plus the intended change.
#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "engines/toml/document.hpp"

namespace morva::testing {

using ModelJson = nlohmann::ordered_json;

// ---- toml++'s side -------------------------------------------------------------

inline ModelJson tomlpp_model(const toml::node& node);

inline ModelJson tomlpp_table_model(const toml::table& table) {
  // toml++ keeps keys sorted; its keys' positions (each its own) give the
  // file order.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  // Iterating yields references, so these are the addresses of the table's own keys and nodes,
  // valid while `table` lives.
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  // In {b = 1, a = 2} both keys share a line, so the column puts b first although toml++ hands out
  // a first.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  ModelJson body = ModelJson::object();
  for (const auto& [key, value] : entries) body[std::string(key->str())] = tomlpp_model(*value);
  return ModelJson{{table.is_inline() ? "I" : "T", std::move(body)}};
}

inline ModelJson tomlpp_model(const toml::node& node) {
  if (const auto* table = node.as_table()) return tomlpp_table_model(*table);
  if (const auto* array = node.as_array()) {
    ModelJson out = ModelJson::array();
    for (const toml::node& element : *array) out.push_back(tomlpp_model(element));
    return out;
  }
  if (const auto* s = node.as_string()) return ModelJson{{"s", s->get()}};
  if (const auto* b = node.as_boolean()) return b->get();
  if (const auto* i = node.as_integer()) return ModelJson{{"i", i->get()}};
  // Floats and dates are compared as printed text, under which nan equals nan; as JSON numbers two
  // nans would differ.
  std::ostringstream text;
  if (const auto* f = node.as_floating_point()) {
    text << f->get();
    return ModelJson{{"f", text.str()}};
  }
  if (const auto* d = node.as_date()) text << d->get();
  if (const auto* t = node.as_time()) text << t->get();
  if (const auto* dt = node.as_date_time()) text << dt->get();
  return ModelJson{{"d", text.str()}};
}

// toml++'s reading of a text; null when it refuses it.
inline ModelJson tomlpp_model(std::string_view text) {
  try {
    return tomlpp_table_model(toml::parse(text));
  } catch (const toml::parse_error&) {
    // JSON null cannot be mistaken for a reading, since even an empty document gives {"T": {}}.
    return nullptr;
  }
}

// ---- the editor's side -----------------------------------------------------------

inline ModelJson editor_value_model(const morva_toml::Value& value, std::string_view text) {
  using morva_toml::ValueKind;
  switch (value.kind) {
    case ValueKind::String: return ModelJson{{"s", value.string}};
    case ValueKind::Boolean: return value.boolean;
    case ValueKind::Array: {
      ModelJson out = ModelJson::array();
      for (const auto& element : value.elements) out.push_back(editor_value_model(element, text));
      return out;
    }
    case ValueKind::InlineTable: {
      ModelJson out{{"I", ModelJson::object()}};
      for (const auto& entry : value.entries) {
        // Walks a dotted key from the top for each entry. {a.b = 1, a.c = 2} first makes a as
        // {"T": {}} and puts b in it; the second entry finds a there and adds c. The pointer is
        // taken afresh each time because inserting into ordered JSON can move its elements.
        ModelJson* at = &out["I"];
        for (size_t i = 0; i + 1 < entry.key.size(); ++i) {
          ModelJson& child = (*at)[entry.key[i].name];
          if (child.is_null()) child = ModelJson{{"T", ModelJson::object()}};
          at = &child["T"];
        }
        (*at)[entry.key.back().name] = editor_value_model(entry.value, text);
      }
      return out;
    }
    case ValueKind::Integer:
    case ValueKind::Float:
    case ValueKind::DateTime: break;
  }
  // Other scalars: what toml++ reads from the value's text alone.
  const std::string one = "v = " + std::string(text.substr(value.begin, value.end - value.begin));
  const ModelJson read = tomlpp_model(one);
  // A refused value becomes a bare string, which equals no toml++ model because strings there
  // carry the "s" tag.
  return read.is_null() ? ModelJson("<unreadable " + one + ">") : read["T"]["v"];
}

inline ModelJson editor_table_model(const morva_toml::Document& doc, const morva_toml::Table& table) {
  ModelJson body = ModelJson::object();
  for (const auto& entry : table.entries()) {
    const morva_toml::Item& item = entry.item;
    switch (item.kind) {
      case morva_toml::ItemKind::Table: body[entry.key] = editor_table_model(doc, *item.table); break;
      case morva_toml::ItemKind::ArrayOfTables: {
        ModelJson elements = ModelJson::array();
        for (const auto* element : item.elements) elements.push_back(editor_table_model(doc, *element));
        body[entry.key] = std::move(elements);
        break;
      }
      case morva_toml::ItemKind::Value:
        body[entry.key] = editor_value_model(doc.value(item), doc.statement(item.statement).text);
        break;
    }
  }
  return ModelJson{{"T", std::move(body)}};
}

inline ModelJson editor_model(const morva_toml::Document& doc) { return editor_table_model(doc, doc.root()); }

}  // namespace morva::testing
