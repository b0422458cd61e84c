/*
 * Builds the five-entry plans and carries them out on a config text. A plan comes from a validated
 * theme or from a settings snapshot, and both routes write values through the same quoting
 * helpers, so a unit is finished TOML text before the rewrite sees it. The rewrite marks the lines
 * that changed units give up, gathers the surviving lines above and below the first table header,
 * and appends set tables at the end. Reading and rewriting both refuse a text with duplicate
 * managed entries first, which lets later steps take the first match as the only one.
 */
#include "engines/theme/native/plan.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engines/toml/basic_string.hpp"

namespace morva_theme_engine {

using morva::json::Json;

namespace {

// The names in kManagedTables without their "desktop." prefix, in the same order: index 0 goes
// with plan[3] and index 1 with plan[4]. The table builders add the prefix themselves.
constexpr std::array<std::string_view, 2> kChromeNames = {"appearanceDarkChromeTheme", "appearanceLightChromeTheme"};

// Whether the text between `quote`s holds the value as it is: no such
// quote, no control character but tab, and for double quotes no backslash
// (which would start an escape).
bool plain_form_holds(std::string_view value, char quote) {
  for (const char c : value) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
    // control characters below 0x20; the cast keeps such text in its plain form.
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || (byte < 0x20 && c != '\t') || byte == 0x7f) return false;
    if (quote == '"' && c == '\\') return false;
  }
  return true;
}

std::string key_line(std::string_view key, std::string_view value) { return fmt::format("{} = {}", key, value); }

// A JSON null counts like an absent value: neither is a string, so the key's line is removed
// rather than kept.
UnitChange top_key_change_from_json(std::string_view key, const std::optional<Json>& value) {
  if (value && value->is_string())
    return SetUnit{key_line(key, quote_toml_string(value->get_ref<const std::string&>()))};
  return RemoveUnit{};
}

// The entries of an object in ascending byte order of their keys.
std::vector<std::pair<std::string_view, const Json*>> sorted_entries(const Json& object) {
  // The entries borrow from the object: the key views and value pointers hold only while it lives
  // unchanged.
  std::vector<std::pair<std::string_view, const Json*>> entries;
  for (const auto& [key, value] : object.items()) entries.emplace_back(key, &value);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

// Anything but an object removes the whole table. Members are written in a fixed order, the same
// as in chrome_table_from_theme, so both sources give a table the same layout. A member that
// toml_scalar has no form for is left out without failing the plan.
UnitChange chrome_change_from_json(std::string_view name, const std::optional<Json>& value) {
  if (!value || !value->is_object()) return RemoveUnit{};
  std::vector<std::string> lines{fmt::format("[desktop.{}]", name)};
  for (const std::string_view key : {"accent", "contrast", "ink", "opaqueWindows", "surface"}) {
    const Json* member = morva::json::find(*value, key);
    if (!member) continue;
    if (auto form = toml_scalar(*member)) lines.push_back(key_line(key, *form));
  }
  for (const std::string_view sub : {"fonts", "semanticColors"}) {
    const Json* member = morva::json::find(*value, sub);
    if (!member || !member->is_object()) continue;
    const auto entries = sorted_entries(*member);
    // A sub-table whose entries are all null gets no header: {"ui": null} writes nothing, while
    // {"code": null, "ui": "X"} writes the header and the ui line.
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return !e.second->is_null(); })) continue;
    // An empty element becomes the blank line in front of the sub-table's header once the lines
    // are joined.
    lines.emplace_back();
    lines.push_back(fmt::format("[desktop.{}.{}]", name, sub));
    for (const auto& [key, entry] : entries) {
      if (entry->is_null()) continue;
      if (auto form = toml_scalar(*entry)) lines.push_back(key_line(toml_key(key), *form));
    }
  }
  return SetUnit{fmt::format("{}", fmt::join(lines, "\n"))};
}

std::string_view trim_line_breaks_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view trim_line_breaks(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return trim_line_breaks_end(s);
}

void drop_line_breaks_end(std::string& out) {
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
}

// The lines of `text` (cut at LF, the CRs at their ends removed) joined
// with `line_break`.
std::string rejoin(std::string_view text, std::string_view line_break) {
  // Normalises mixed breaks: "a\r\nb\nc" with CR LF becomes "a\r\nb\r\nc". The piece after the
  // last LF gets no break, so the caller decides how the text ends.
  std::string out;
  out.reserve(text.size() + 16);
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    out += without_trailing_crs(text.substr(start, lf == std::string_view::npos ? lf : lf - start));
    if (lf == std::string_view::npos) return out;
    out += line_break;
    start = lf + 1;
  }
}

// The lines [first, last] without the CRs at their ends, joined with LF.
std::string unit_text(const NativeText& text, size_t first, size_t last) {
  // Here last is inclusive, unlike the half-open ranges of table_line_ranges, hence the "- 1"
  // where table_text calls this.
  std::string out;
  for (size_t i = first; i <= last; ++i) {
    if (i > first) out.push_back('\n');
    out += without_trailing_crs(text.line(i));
  }
  return out;
}

// None means the table is absent. A table may lie in several ranges when unrelated tables stand
// between its sub-tables; they are joined in file order, and blank lines at either end are cut, so
// the spacing around a table is not part of its unit.
std::optional<std::string> table_text(const NativeText& text, std::string_view table) {
  const auto ranges = text.table_line_ranges(table);
  if (ranges.empty()) return std::nullopt;
  std::string out;
  for (size_t r = 0; r < ranges.size(); ++r) {
    if (r > 0) out.push_back('\n');
    out += unit_text(text, ranges[r].first, ranges[r].second - 1);
  }
  const size_t start = out.find_first_not_of('\n');
  if (start == std::string::npos) return std::string();
  return out.substr(start, out.find_last_not_of('\n') - start + 1);
}

// Looks only at the first line that sets the key, which is enough once check_managed_unique has
// passed.
std::optional<std::string> top_key_line(const NativeText& text, std::string_view key) {
  const auto lines = text.top_key_lines(key);
  if (lines.empty()) return std::nullopt;
  return unit_text(text, lines.front(), text.value_end(lines.front()));
}

template <class Lines>
std::string join_lines(const Lines& lines) {
  size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace

// Tries the most readable form first. For example, dark stays "dark" in double quotes, a"b goes
// between single quotes, and C:\x, which has a backslash but no double quote, falls through to the
// escaped basic string.
std::string quote_toml_string(std::string_view value) {
  const bool has_double_quote = value.find('"') != std::string_view::npos;
  if (!has_double_quote && plain_form_holds(value, '"')) return fmt::format("\"{}\"", value);
  if (has_double_quote && plain_form_holds(value, '\'')) return fmt::format("'{}'", value);
  return morva_toml::basic_string(value);
}

// An empty key is not a valid bare key, so it also takes the quoted form.
std::string toml_key(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? std::string(key) : morva_toml::basic_string(key);
}

std::optional<std::string> toml_scalar(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  if (value.is_string()) return quote_toml_string(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string chrome_table_from_theme(std::string_view name, const ShareTheme& theme) {
  std::vector<std::string> lines{
      fmt::format("[desktop.{}]", name),
      key_line("accent", quote_toml_string(theme.accent)),
      key_line("contrast", std::to_string(theme.contrast)),
      key_line("ink", quote_toml_string(theme.ink)),
      key_line("opaqueWindows", theme.opaque_windows ? "true" : "false"),
      key_line("surface", quote_toml_string(theme.surface)),
  };
  if (theme.fonts.code || theme.fonts.ui) {
    lines.emplace_back();
    lines.push_back(fmt::format("[desktop.{}.fonts]", name));
    if (theme.fonts.code) lines.push_back(key_line("code", quote_toml_string(*theme.fonts.code)));
    if (theme.fonts.ui) lines.push_back(key_line("ui", quote_toml_string(*theme.fonts.ui)));
  }
  lines.emplace_back();
  lines.push_back(fmt::format("[desktop.{}.semanticColors]", name));
  lines.push_back(key_line("diffAdded", quote_toml_string(theme.semantic_colors.diff_added)));
  lines.push_back(key_line("diffRemoved", quote_toml_string(theme.semantic_colors.diff_removed)));
  lines.push_back(key_line("skill", quote_toml_string(theme.semantic_colors.skill)));
  return join_lines(lines);
}

// Everything starts as kept, so a theme without code theme ids leaves plan[1] and plan[2] alone
// and the file's own ids survive.
NativePlan native_plan_from_theme(const MorvaThemeSection& section) {
  NativePlan plan{KeepUnit{}, KeepUnit{}, KeepUnit{}, KeepUnit{}, KeepUnit{}};
  plan[0] = SetUnit{key_line(kManagedKeys[0], quote_toml_string(to_string(section.appearance)))};
  if (section.code_theme_ids) {
    plan[1] = SetUnit{key_line(kManagedKeys[1], quote_toml_string(section.code_theme_ids->dark))};
    plan[2] = SetUnit{key_line(kManagedKeys[2], quote_toml_string(section.code_theme_ids->light))};
  }
  plan[3] = SetUnit{chrome_table_from_theme(kChromeNames[0], section.dark)};
  plan[4] = SetUnit{chrome_table_from_theme(kChromeNames[1], section.light)};
  return plan;
}

NativePlan native_plan_from_snapshot(const NativeSettingsSnapshot& snapshot) {
  return NativePlan{top_key_change_from_json(kManagedKeys[0], snapshot.appearance_theme),
                    top_key_change_from_json(kManagedKeys[1], snapshot.dark_code_id),
                    top_key_change_from_json(kManagedKeys[2], snapshot.light_code_id),
                    chrome_change_from_json(kChromeNames[0], snapshot.dark_chrome),
                    chrome_change_from_json(kChromeNames[1], snapshot.light_chrome)};
}

Expected<NativeUnits, ThemeEngineError> read_native_units(const NativeText& text) {
  TRY(check_managed_unique(text));
  NativeUnits units;
  for (size_t k = 0; k < kManagedKeys.size(); ++k) units[k] = top_key_line(text, kManagedKeys[k]);
  for (size_t t = 0; t < kManagedTables.size(); ++t)
    units[kManagedKeys.size() + t] = table_text(text, kManagedTables[t]);
  return units;
}

// The temporary NativeText may end here because the units are strings of their own, not views into
// it.
Expected<NativeUnits, ThemeEngineError> read_native_units(std::string_view text) {
  return read_native_units(NativeText(std::string(text)));
}

Expected<NativeText, ThemeEngineError> apply_native_plan(const NativeText& text, const NativePlan& plan) {
  TRY(check_managed_unique(text));
  // CR LF when the text has one, or when its last line, which the rewrite
  // ends with a line break, ends with a CR: the rewrite gives it a CR LF, so
  // the same plan applied again finds the same line breaks.
  const bool crlf = text.text().find("\r\n") != std::string::npos || text.text().ends_with('\r');
  const std::string_view line_break = crlf ? "\r\n" : "\n";
  const size_t count = text.size();
  const size_t top_end = text.top_level_end();

  // Each line a changed unit drops; the first line of a managed key holds
  // the key's index, so that a set key takes its place.
  constexpr size_t kNotManaged = ~size_t{0};
  // Both markers sit at the top of size_t's range, so neither can be mistaken for a key index from
  // 0 to 2.
  constexpr size_t kDropped = kNotManaged - 1;
  std::vector<size_t> mark(count, kNotManaged);
  for (size_t k = 0; k < kManagedKeys.size(); ++k) {
    if (std::holds_alternative<KeepUnit>(plan[k])) continue;
    for (const size_t i : text.top_key_lines(kManagedKeys[k])) {
      mark[i] = k;
      for (size_t j = i + 1; j <= text.value_end(i); ++j) mark[j] = kDropped;
    }
  }
  for (size_t t = 0; t < kManagedTables.size(); ++t) {
    if (std::holds_alternative<KeepUnit>(plan[kManagedKeys.size() + t])) continue;
    for (const auto& [first, end] : text.table_line_ranges(kManagedTables[t]))
      for (size_t j = first; j < end; ++j) mark[j] = kDropped;
  }

  // A set key's new line: the line breaks of the text, a CR at the end of a
  // CR LF text's line.
  const auto new_key_line = [&](const std::string& set) {
    std::string line = rejoin(trim_line_breaks_end(set), line_break);
    // join_lines puts only an LF between lines, so a new line must bring its own CR to match the
    // carried ones, which still have theirs.
    if (crlf) line.push_back('\r');
    return line;
  };

  // Filled completely before any view is taken: top holds views into these strings, so they must
  // neither move nor change until top is joined.
  std::vector<std::string> new_key_lines(kManagedKeys.size());
  for (size_t k = 0; k < kManagedKeys.size(); ++k)
    if (const auto* set = std::get_if<SetUnit>(&plan[k])) new_key_lines[k] = new_key_line(set->text);

  std::vector<std::string_view> top;
  top.reserve(top_end + kManagedKeys.size());
  for (size_t i = 0; i < top_end; ++i) {
    if (mark[i] == kNotManaged) {
      top.push_back(text.line(i));
    } else if (mark[i] != kDropped && std::holds_alternative<SetUnit>(plan[mark[i]])) {
      top.push_back(new_key_lines[mark[i]]);
    }
  }
  // A set key that the text did not have follows the last top-level line
  // that is not blank. (Every top-level line that set it was marked above,
  // so none of the carried lines sets it.)
  for (size_t k = 0; k < kManagedKeys.size(); ++k) {
    // With "a = 1\n" the lines are "a = 1" and an empty one; the empty one is popped, so the new
    // key lands directly below "a = 1". Several missing keys follow one another in their fixed
    // order. They must stay above the first header, or they would belong to that table.
    if (!std::holds_alternative<SetUnit>(plan[k]) || !text.top_key_lines(kManagedKeys[k]).empty()) continue;
    while (!top.empty() && is_blank(top.back())) top.pop_back();
    top.push_back(new_key_lines[k]);
  }

  std::vector<std::string_view> rest;
  rest.reserve(count - top_end);
  for (size_t i = top_end; i < count; ++i)
    if (mark[i] == kNotManaged) rest.push_back(text.line(i));

  std::string out = join_lines(top);
  if (!rest.empty()) {
    if (is_blank(out)) {
      // Nothing but white space above the first table: dropped, so that no
      // lone CR is left in front of its header.
      out.clear();
    } else {
      // Exactly one blank line separates the two regions, however many there were: "a = 1\n\n\n"
      // before "[x]" becomes "a = 1\n\n[x]".
      drop_line_breaks_end(out);
      out += line_break;
      out += line_break;
    }
    out += join_lines(rest);
  }
  for (size_t t = 0; t < kManagedTables.size(); ++t) {
    const auto* set = std::get_if<SetUnit>(&plan[kManagedKeys.size() + t]);
    if (!set) continue;
    const std::string_view table = trim_line_breaks(set->text);
    // The old table's lines are already gone by now, so a set text of nothing but line breaks acts
    // like a removal.
    if (table.empty()) continue;
    drop_line_breaks_end(out);
    if (!out.empty()) {
      out += line_break;
      out += line_break;
    }
    if (crlf)
      out += rejoin(table, line_break);
    else
      out += table;
  }
  // Trailing breaks collapse to one, so repeated rewrites don't grow the file. A text left with no
  // lines at all becomes a single line break.
  drop_line_breaks_end(out);
  out += line_break;

  NativeText result(std::move(out));
  // Compares the parsed documents before the result is handed out; on a mismatch the caller gets
  // the error and no text.
  TRY(check_only_managed_changed(text, result));
  return result;
}

Expected<std::string, ThemeEngineError> apply_native_plan(std::string_view text, const NativePlan& plan) {
  NativeText result = TRY(apply_native_plan(NativeText(std::string(text)), plan));
  return std::move(result).release_text();
}

}  // namespace morva_theme_engine
