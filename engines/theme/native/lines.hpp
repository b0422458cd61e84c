#pragma once
// The managed app's config.toml as lines of text, and the line rules that
// find the five entries the native theme manages: three top-level keys and
// two tables (each with its sub-tables). Every other line is carried over
// byte for byte by whoever edits the text.
//
// A text is cut at every LF (a CR before it stays on the line); the piece
// after the last LF is a line too. When the text parses as TOML, the lines
// that continue a multi-line value (a multi-line string or array) are known
// from the parser's source regions: such a line neither starts a table nor
// sets a key, whatever it looks like. A text that does not parse is read by
// the line rules alone.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/theme/error.hpp"

namespace morva_theme_engine {

// In their fixed order.
inline constexpr std::array<std::string_view, 3> kManagedKeys = {"appearanceTheme", "appearanceDarkCodeThemeId",
                                                                 "appearanceLightCodeThemeId"};
inline constexpr std::array<std::string_view, 2> kManagedTables = {"desktop.appearanceDarkChromeTheme",
                                                                   "desktop.appearanceLightChromeTheme"};

// ---- the rules of one line, by its text alone --------------------------------

// Whether the line, after leading white space, begins with "[".
bool is_table_start(std::string_view line);
// For a line that begins with "[" (white space trimmed), the text between
// it and the first "]" after it, trimmed; none without a "]".
std::optional<std::string_view> table_header_name(std::string_view line);
// Whether the line sets `key`: after leading white space it is not empty,
// not a comment, begins with the key's bytes, and what follows, after white
// space, begins with "=".
bool line_sets_key(std::string_view line, std::string_view key);
// Whether `name` is the managed table `table` or one of its sub-tables.
bool names_managed_table(std::string_view name, std::string_view table);
// Empty or white space only.
bool is_blank(std::string_view line);
// The line without any run of CRs at its end.
std::string_view without_trailing_crs(std::string_view line);
// The text without the Unicode white space at its end.
std::string_view without_trailing_white_space(std::string_view s);

struct ParsedConfig;

// A config.toml text cut into lines, with what the line rules say of each.
// It owns its text; the text is parsed once when it is made.
class NativeText {
 public:
  explicit NativeText(std::string text);
  NativeText(NativeText&&) noexcept;
  NativeText& operator=(NativeText&&) noexcept;
  ~NativeText();

  const std::string& text() const { return text_; }
  std::string release_text() && { return std::move(text_); }
  size_t size() const { return starts_.size(); }
  std::string_view line(size_t i) const;

  // Whether the whole text parses as TOML.
  bool parses() const { return parsed_ != nullptr; }
  // The parsed document, when it parses.
  const ParsedConfig* parsed() const { return parsed_.get(); }

  // Whether the line continues a value begun on an earlier line.
  bool in_value(size_t i) const { return !value_end_.empty() && inside_[i]; }
  // The last line of the value begun on line i (i for a value on one line).
  size_t value_end(size_t i) const { return value_end_.empty() ? i : value_end_[i]; }
  // The header name of a line that has one and continues no value.
  std::optional<std::string_view> header_name(size_t i) const;
  // Whether the line starts a table (and continues no value).
  bool starts_table(size_t i) const { return !in_value(i) && is_table_start(line(i)); }
  // Whether the line sets `key` (and continues no value).
  bool sets_key(size_t i, std::string_view key) const { return !in_value(i) && line_sets_key(line(i), key); }
  // The end of the top-level region: the first line that starts a table, or
  // the number of lines.
  size_t top_level_end() const { return top_level_end_; }

  // The managed tables' ranges, each [first, end) in file order: from every
  // header named `table` or one of its sub-tables up to the next line with a
  // header name, or the end of the text.
  std::vector<std::pair<size_t, size_t>> table_line_ranges(std::string_view table) const;
  // The top-level lines that set `key`.
  std::vector<size_t> top_key_lines(std::string_view key) const;
  // The lines of each managed unit, as the fingerprint and the rewrite mark
  // them: a managed key's top-level lines with the lines its value continues
  // on, and every line of a managed table's ranges.
  std::vector<bool> managed_lines() const;

 private:
  std::string text_;
  // Where each line begins; offsets, not views, so that a move (which may
  // move a short text's bytes) leaves every line where it was.
  std::vector<size_t> starts_;
  // Filled only when the text parses and has a value on several lines.
  std::vector<bool> inside_;
  std::vector<size_t> value_end_;
  std::vector<size_t> headers_;  // the lines with a header name
  size_t top_level_end_ = 0;
  std::unique_ptr<ParsedConfig> parsed_;
};

// Refuses a text where a managed key is set twice or more at the top level
// ("受管键 {} 在 config.toml 顶层出现 {} 次，无法安全归并") or a managed
// table's header comes twice ("受管 section [{}] 重复出现，无法安全归并");
// the first fault in the fixed order of the keys and tables.
Expected<void, ThemeEngineError> check_managed_unique(const NativeText& lines);

inline constexpr std::string_view kUnmanagedContentChanged = "提交校验失败：非受管内容发生了变化";

// The parser's word on a rewrite: when `before` parses, `after` must parse
// and hold the same document but for the five managed entries (a "desktop"
// table left empty without them counts as absent), else
// kUnmanagedContentChanged. A `before` that does not parse is left to the
// line rules.
Expected<void, ThemeEngineError> check_only_managed_changed(const NativeText& before, const NativeText& after);

}  // namespace morva_theme_engine
