/*
 * Splits a config text into lines and finds the managed keys and tables among them without
 * rewriting anything. The constructor does the scanning once: it records line starts, tries a TOML
 * parse, marks lines inside multi-line values, and then finds the headers with the help of those
 * marks. The queries afterwards work on these indices and return views or line numbers into the
 * stored text. When the parse fails, the line rules work alone. The checks at the end use the line
 * view to refuse duplicates and the parsed view to compare two documents apart from their managed
 * parts.
 */
#include "engines/theme/native/lines.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <span>

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva_theme_engine {

// Keeps the TOML library's table behind a named type that is defined in this source file.
struct ParsedConfig {
  toml::table table;
};

namespace {

// The text after the leading Unicode white space.
std::string_view skip_white_space(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) {
        ++pos;
        continue;
      }
      break;
    }
    size_t next = pos;
    // decode_utf8 moves `next` past the scalar; `pos` follows after the white-space test, so the
    // first other character stays in the result.
    if (!morva::text::is_unicode_whitespace(morva::text::decode_utf8(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

// Where each line begins: at 0 and after every LF.
std::vector<size_t> line_starts(std::string_view text) {
  // A text that ends with LF gets an empty last line: "a\nb\n" has starts 0, 2 and 4. An empty
  // text still has one line, so the result is never empty.
  std::vector<size_t> starts;
  starts.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  starts.push_back(0);
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
    starts.push_back(lf + 1);
  return starts;
}

// A header table ("[a]", "[[a]]") holds no value of its own; only the
// values written after a key can run over several lines.
bool is_header_table(const toml::node& node) {
  const toml::table* table = node.as_table();
  return table && !table->is_inline();
}

// The first element decides. An array of inline tables is an ordinary value and gives false, and
// so does an empty array, which has no element to look at.
bool is_array_of_header_tables(const toml::array& array) { return !array.empty() && is_header_table(array[0]); }

// Every value of the document that runs over several lines, as its first
// and last line (0-based).
void multi_line_values(const toml::node& node, std::vector<std::pair<size_t, size_t>>& out) {
  if (const toml::table* table = node.as_table()) {
    if (table->is_inline()) {
      const auto& region = table->source();
      if (region.end.line > region.begin.line) out.emplace_back(region.begin.line - 1, region.end.line - 1);
    }
    // The walk goes on into the children in either case, since a header table records nothing for
    // itself but may hold multi-line values.
    for (const auto& [key, value] : *table) multi_line_values(value, out);
    return;
  }
  if (const toml::array* array = node.as_array()) {
    if (!is_array_of_header_tables(*array)) {
      const auto& region = array->source();
      if (region.end.line > region.begin.line) out.emplace_back(region.begin.line - 1, region.end.line - 1);
    }
    for (const toml::node& item : *array) multi_line_values(item, out);
    return;
  }
  const auto& region = node.source();
  if (region.end.line > region.begin.line) out.emplace_back(region.begin.line - 1, region.end.line - 1);
}

// NaN is unequal to itself, so without the first test a document holding nan would count as
// changed when compared with its own copy.
bool floats_equal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool nodes_equal(const toml::node& a, const toml::node& b);

// Compares by key, so the order of members does not matter. The skipped names apply to this level
// alone; nested tables are compared in full.
bool tables_equal(const toml::table& a, const toml::table& b, std::span<const std::string_view> skipped = {}) {
  const auto skip = [&](std::string_view key) {
    return std::find(skipped.begin(), skipped.end(), key) != skipped.end();
  };
  size_t compared = 0;
  for (const auto& [key, value] : a) {
    if (skip(key.str())) continue;
    const toml::node* other = b.get(key.str());
    if (!other || !nodes_equal(value, *other)) return false;
    ++compared;
  }
  size_t counted = 0;
  for (const auto& [key, value] : b)
    if (!skip(key.str())) ++counted;
  // The first loop cannot see members that `b` alone has. With {x, y} against {x, y, z}, 2 were
  // compared but 3 counted, so the tables differ.
  return compared == counted;
}

bool nodes_equal(const toml::node& a, const toml::node& b) {
  // Different types are never equal, so the integer 1 and the float 1.0 differ. After this test
  // the casts of `b` below cannot give null.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: return tables_equal(*a.as_table(), *b.as_table());
    case toml::node_type::array: {
      const toml::array& x = *a.as_array();
      const toml::array& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!nodes_equal(x[i], y[i])) return false;
      return true;
    }
    case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::floating_point:
      return floats_equal(a.as_floating_point()->get(), b.as_floating_point()->get());
    case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
    case toml::node_type::none: return true;
  }
  return false;
}

constexpr std::string_view kDesktop = "desktop";

// The managed tables' names inside "desktop".
constexpr std::array<std::string_view, 2> kManagedDesktopNames = {"appearanceDarkChromeTheme",
                                                                  "appearanceLightChromeTheme"};

}  // namespace

// Weaker than table_header_name: an opening bracket is enough, even if no closing one follows.
bool is_table_start(std::string_view line) { return skip_white_space(line).starts_with('['); }

std::optional<std::string_view> table_header_name(std::string_view line) {
  const std::string_view rest = skip_white_space(line);
  if (!rest.starts_with('[')) return std::nullopt;
  // The first closing bracket ends the name: "[ a.b ] # note" gives "a.b". "[[a]]" gives "[a",
  // which still counts as a header and so ends the table before it.
  const size_t close = rest.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return morva::text::trim(rest.substr(1, close - 1));
}

bool line_sets_key(std::string_view line, std::string_view key) {
  const std::string_view rest = skip_white_space(line);
  if (rest.empty() || rest.starts_with('#') || !rest.starts_with(key)) return false;
  // Asking for "=" right after the key and optional white space keeps a longer key from matching:
  // "modeX = 1" does not set "mode".
  return skip_white_space(rest.substr(key.size())).starts_with('=');
}

bool names_managed_table(std::string_view name, std::string_view table) {
  // The dot test lets "a.b" match "a.b" and "a.b.c" but not "a.bc". The size comparison comes
  // first, so the index is in range.
  return name.starts_with(table) && (name.size() == table.size() || name[table.size()] == '.');
}

bool is_blank(std::string_view line) { return skip_white_space(line).empty(); }

std::string_view without_trailing_crs(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view without_trailing_white_space(std::string_view s) {
  while (!s.empty()) {
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80) {
      if (last != ' ' && (last < 0x09 || last > 0x0D)) break;
      s.remove_suffix(1);
      continue;
    }
    // The last scalar: back over its continuation bytes to its lead byte.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // For U+3000, bytes E3 80 80, `start` has moved back to E3 and the three bytes are removed
    // together. If decoding does not end exactly at the end of the text, the tail is no single
    // scalar and stays.
    size_t next = start;
    const char32_t cp = morva::text::decode_utf8(s, next);
    if (next != s.size() || !morva::text::is_unicode_whitespace(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// The order of the steps matters: the text is stored before its lines are indexed, and the header
// scan at the end needs the marks of the multi-line values, which in turn need the parse.
NativeText::NativeText(std::string text) : text_(std::move(text)) {
  starts_ = line_starts(text_);
  try {
    parsed_ = std::make_unique<ParsedConfig>(ParsedConfig{toml::parse(text_)});
  } catch (const toml::parse_error&) {
    // Read by the line rules alone.
  }
  if (parsed_) {
    std::vector<std::pair<size_t, size_t>> values;
    multi_line_values(parsed_->table, values);
    if (!values.empty()) {
      inside_.assign(starts_.size(), false);
      value_end_.resize(starts_.size());
      // By default a value ends on the line where it starts; the loop below extends the lines
      // where a multi-line value begins.
      for (size_t i = 0; i < starts_.size(); ++i) value_end_[i] = i;
      for (const auto& [first, last] : values) {
        if (first >= starts_.size()) continue;
        // Keeps the last line within the index, so a span reaching past it cannot write outside
        // the vectors.
        const size_t end = std::min(last, starts_.size() - 1);
        // Several values can start on one line, such as an array and its first nested array; the
        // one that reaches furthest sets the end.
        value_end_[first] = std::max(value_end_[first], end);
        for (size_t i = first + 1; i <= end; ++i) inside_[i] = true;
      }
    }
  }
  top_level_end_ = starts_.size();
  for (size_t i = 0; i < starts_.size(); ++i) {
    // A line such as "[1, 2]," inside a multi-line array looks like a header; skipping it keeps it
    // from splitting a table or ending the top level.
    if (in_value(i)) continue;
    // While top_level_end_ equals the line count no table has been met, so the first table start
    // sets it and later ones leave it. Without any table the whole text is top level.
    if (top_level_end_ == starts_.size() && is_table_start(line(i))) top_level_end_ = i;
    if (table_header_name(line(i))) headers_.push_back(i);
  }
}

// Defaulted after the definition of ParsedConfig, because destroying the parsed document needs its
// complete type.
NativeText::NativeText(NativeText&&) noexcept = default;
NativeText& NativeText::operator=(NativeText&&) noexcept = default;
NativeText::~NativeText() = default;

std::string_view NativeText::line(size_t i) const {
  const size_t start = starts_[i];
  const size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.size();
  return std::string_view(text_).substr(start, end - start);
}

std::optional<std::string_view> NativeText::header_name(size_t i) const {
  if (in_value(i)) return std::nullopt;
  return table_header_name(line(i));
}

// Gives half-open ranges from a header to the next header of whatever name. With headers at 2, 5
// and 9, a match on the second gives (5, 9); a subtable gets a range of its own. Entries of
// headers_ passed the name test in the constructor, so the dereference holds.
std::vector<std::pair<size_t, size_t>> NativeText::table_line_ranges(std::string_view table) const {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t h = 0; h < headers_.size(); ++h) {
    const size_t first = headers_[h];
    if (!names_managed_table(*table_header_name(line(first)), table)) continue;
    ranges.emplace_back(first, h + 1 < headers_.size() ? headers_[h + 1] : starts_.size());
  }
  return ranges;
}

std::vector<size_t> NativeText::top_key_lines(std::string_view key) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < top_level_end_; ++i)
    if (sets_key(i, key)) found.push_back(i);
  return found;
}

// A key covers its line through the last line of its value, end included; a table covers its range
// without the end, together with the comments and blank lines before the next header.
std::vector<bool> NativeText::managed_lines() const {
  std::vector<bool> managed(starts_.size(), false);
  for (const std::string_view key : kManagedKeys)
    for (const size_t i : top_key_lines(key))
      for (size_t j = i; j <= value_end(i); ++j) managed[j] = true;
  for (const std::string_view table : kManagedTables)
    for (const auto& [first, end] : table_line_ranges(table))
      for (size_t j = first; j < end; ++j) managed[j] = true;
  return managed;
}

Expected<void, ThemeEngineError> check_managed_unique(const NativeText& lines) {
  for (const std::string_view key : kManagedKeys) {
    const size_t count = lines.top_key_lines(key).size();
    if (count >= 2)
      return std::unexpected(
          ThemeEngineError::native(fmt::format("受管键 {} 在 config.toml 顶层出现 {} 次，无法安全归并", key, count)));
  }
  for (const std::string_view table : kManagedTables) {
    // Full names are compared, so [t] and [t.x] pass together while a second [t] fails. The views
    // point into the text of `lines`, which outlives the set.
    std::set<std::string_view> seen;
    for (const auto& [first, end] : lines.table_line_ranges(table)) {
      const std::string_view name = *lines.header_name(first);
      if (!seen.insert(name).second)
        return std::unexpected(ThemeEngineError::native(fmt::format("受管 section [{}] 重复出现，无法安全归并", name)));
    }
  }
  return {};
}

namespace {

bool same_but_managed(const ParsedConfig& a, const ParsedConfig& b) {
  std::array<std::string_view, kManagedKeys.size() + 1> skipped{};
  std::copy(kManagedKeys.begin(), kManagedKeys.end(), skipped.begin());
  // "desktop" is left out of the first comparison because it mixes managed tables with other
  // content; it is compared separately below.
  skipped.back() = kDesktop;
  if (!tables_equal(a.table, b.table, skipped)) return false;

  // "desktop" without the managed tables; one left empty counts as absent.
  const toml::node* x = a.table.get(kDesktop);
  const toml::node* y = b.table.get(kDesktop);
  const toml::table empty;
  const toml::table* dx = x ? x->as_table() : &empty;
  const toml::table* dy = y ? y->as_table() : &empty;
  // A null pointer here means that "desktop" exists but is no table. Then both sides must have it
  // with equal values; present on one side alone, it counts as a change.
  if (!dx || !dy) return x && y && nodes_equal(*x, *y);
  return tables_equal(*dx, *dy, kManagedDesktopNames);
}

}  // namespace

Expected<void, ThemeEngineError> check_only_managed_changed(const NativeText& before, const NativeText& after) {
  // Without a parsed document before the change there is nothing to compare, so this passes and
  // the line digest has to carry the check.
  if (!before.parses()) return {};
  if (!after.parses() || !same_but_managed(*before.parsed(), *after.parsed()))
    return std::unexpected(ThemeEngineError::native(std::string(kUnmanagedContentChanged)));
  return {};
}

}  // namespace morva_theme_engine
