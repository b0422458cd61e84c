// The configuration view over any config.toml, auth.json and relay file:
// the input is the three texts split at NUL bytes. Whatever they hold, the
// view is built (or refused for a config.toml that is no UTF-8 text); a text
// that parses masks to a text toml++ reads as the same tree with every
// secret, and only those, replaced by "********"; a text that does not
// parse is masked line by line; auth.json's problems are told without its
// content; the API key never enters the view.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "src/app/config/config_view.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;
using morva::is_headers_or_env_key;
using morva::is_sensitive_key;

constexpr std::string_view kMasked = "********";

const fs::path& folder() {
  static const fs::path made = morva::fuzz::scratch_folder("config_view");
  return made;
}

void place(const fs::path& path, const std::string_view* text) {
  std::error_code ignored;
  fs::remove(path, ignored);
  if (!text) return;
  std::ofstream out(path, std::ios::binary);
  out.write(text->data(), static_cast<std::streamsize>(text->size()));
  FUZZ_CHECK(out.good());
}

bool is_table_array(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (!array || array->empty()) return false;
  for (const toml::node& element : *array)
    if (!element.is_table() || element.as_table()->is_inline()) return false;
  return true;
}

bool same_leaf(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
      return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
    default: return false;
  }
}

// Which keys of a table are secrets: the root's and an array of tables'
// by their names alone, every other table's (and inline table's) also by
// the headers-and-env rule.
enum class Keys { Root, OfTableArray, Other };

bool child_sensitive(Keys keys, std::string_view key) {
  if (keys == Keys::Other && is_headers_or_env_key(key)) return true;
  return is_sensitive_key(key);
}

void same_masked(const toml::node& original, const toml::node& masked, bool sensitive);

void same_table(const toml::table& original, const toml::table& masked, Keys keys, bool sensitive) {
  FUZZ_CHECK(original.size() == masked.size());
  for (auto&& [key, node] : original) {
    const toml::node* other = masked.get(key.str());
    FUZZ_CHECK(other != nullptr);
    same_masked(node, *other, sensitive || child_sensitive(keys, key.str()));
  }
}

void same_masked(const toml::node& original, const toml::node& masked, bool sensitive) {
  const bool section = original.is_table() && !original.as_table()->is_inline();
  if (sensitive && !section && !is_table_array(original) && masked.is_string() && masked.as_string()->get() == kMasked)
    return;
  if (original.is_table()) {
    FUZZ_CHECK(masked.is_table());
    same_table(*original.as_table(), *masked.as_table(), Keys::Other, sensitive);
    return;
  }
  FUZZ_CHECK(!sensitive || is_table_array(original));
  if (const toml::array* array = original.as_array()) {
    const toml::array* other = masked.as_array();
    FUZZ_CHECK(other && other->size() == array->size());
    const bool tables = is_table_array(original);
    for (size_t i = 0; i < array->size(); ++i) {
      if (tables) {
        FUZZ_CHECK((*other)[i].is_table());
        same_table(*(*array)[i].as_table(), *(*other)[i].as_table(), Keys::OfTableArray, sensitive);
      } else {
        same_masked((*array)[i], (*other)[i], false);
      }
    }
    return;
  }
  FUZZ_CHECK(same_leaf(original, masked));
}

// Line by line: comments, headers and blank lines stay, a key keeps what
// stands before its first "=", anything else is hidden; endings stay.
void masked_by_lines(std::string_view raw, std::string_view masked) {
  size_t at = 0, out = 0;
  while (at < raw.size()) {
    const size_t lf = raw.find('\n', at);
    const std::string_view line = raw.substr(at, lf == std::string_view::npos ? raw.size() - at : lf + 1 - at);
    at += line.size();
    size_t content = line.size();
    while (content > 0 && (line[content - 1] == '\r' || line[content - 1] == '\n')) --content;
    const std::string_view ending = line.substr(content);
    size_t lead = 0;
    while (lead < content) {
      size_t next = lead;
      if (!morva::text::is_unicode_whitespace(morva::text::decode_utf8(line.substr(0, content), next))) break;
      lead = next;
    }
    const std::string_view rest = line.substr(lead, content - lead);
    std::string expected;
    if (rest.empty() || rest.front() == '#' || rest.front() == '[') {
      expected = std::string(line);
    } else if (const size_t eq = line.substr(0, content).find('='); eq != std::string_view::npos) {
      expected = std::string(line.substr(0, eq + 1)) + " \"" + std::string(kMasked) + "\"" + std::string(ending);
    } else {
      expected = std::string(line.substr(0, lead)) + "# hidden while TOML is invalid" + std::string(ending);
    }
    FUZZ_CHECK(masked.substr(out, expected.size()) == expected);
    out += expected.size();
  }
  FUZZ_CHECK(out == masked.size());
}

void auth_error_tells_no_content(const std::string& error) {
  if (error == "update engine error: auth.json 顶层必须是 JSON 对象" ||
      error == "auth.json 中的 TAVREN_API_KEY 必须是字符串")
    return;
  FUZZ_CHECK(error.starts_with("update engine error: auth.json 格式错误："));
  FUZZ_CHECK(error.find("last read") == std::string::npos);
}

}  // namespace

MORVA_FUZZ_TARGET(config_view) {
  const size_t first = data.find('\0');
  const std::string_view config = data.substr(0, first);
  const std::string_view rest = first == std::string_view::npos ? std::string_view() : data.substr(first + 1);
  const size_t second = rest.find('\0');
  const std::string_view auth = rest.substr(0, second);
  const std::string_view relay = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  const fs::path config_path = folder() / "config.toml";
  place(config_path, &config);
  place(folder() / "auth.json", first == std::string_view::npos ? nullptr : &auth);
  place(folder() / "imagegen-relay.json", second == std::string_view::npos ? nullptr : &relay);

  const auto view = morva::load_config_view(config_path, false);
  FUZZ_CHECK(view.has_value() == morva::text::is_valid_utf8(config));
  if (!view) return;
  FUZZ_CHECK(view->exists && view->raw == config);

  if (!view->parse_error) {
    if (morva::text::trim(config).empty()) {
      FUZZ_CHECK(view->redacted_raw == config);
    } else {
      toml::table original, masked;
      try {
        original = toml::parse(config);
        masked = toml::parse(view->redacted_raw);
      } catch (const toml::parse_error&) {
        FUZZ_CHECK(false);
      }
      same_table(original, masked, Keys::Root, false);
    }
  } else {
    masked_by_lines(config, view->redacted_raw);
  }

  if (view->auth_error) auth_error_tells_no_content(*view->auth_error);
  // The view tells whether there is a key, never what it is: another key
  // of the same kind gives the same view.
  if (auto document = morva::json::parse(auth); document && document->is_object()) {
    const morva::json::Json* key = morva::json::find(*document, "TAVREN_API_KEY");
    if (key && key->is_string()) {
      const bool blank = morva::text::trim(key->get_ref<const std::string&>()).empty();
      FUZZ_CHECK(view->api_key_configured == !blank);
      (*document)["TAVREN_API_KEY"] = blank ? "" : "k";
      const std::string replaced = morva::json::compact(*document);
      const std::string_view other = replaced;
      place(folder() / "auth.json", &other);
      const auto again = morva::load_config_view(config_path, false);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(morva::json::compact(morva::json::write_value(*again)) ==
                 morva::json::compact(morva::json::write_value(*view)));
    }
  }
}
