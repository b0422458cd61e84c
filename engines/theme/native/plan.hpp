#pragma once
// The wanted state of the five managed entries of config.toml (a plan),
// built from a theme's validated section or from a snapshot of the managed
// app's settings, and the rewrite of a text to match it. The rewrite changes
// only the managed entries' lines and carries every other line over as it
// was; it refuses a text where a managed entry cannot be found
// unambiguously, and a rewrite that would change anything else of a text
// that parses (or leave it unparsable).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "engines/theme/error.hpp"
#include "engines/theme/native/lines.hpp"
#include "engines/theme/native/snapshot.hpp"
#include "engines/theme/package/share.hpp"

namespace morva_theme_engine {

// The five managed units as read from a text, in the fixed order (the three
// keys, then the dark and the light table). A key's unit is its line (with
// the lines its value continues on, joined with LF); a table's unit is its
// lines and its sub-tables', joined with LF.
using NativeUnits = std::array<std::optional<std::string>, 5>;

// What a plan wants for one unit.
struct KeepUnit {
  bool operator==(const KeepUnit&) const = default;
};
struct RemoveUnit {
  bool operator==(const RemoveUnit&) const = default;
};
struct SetUnit {
  std::string text;  // one line for a key, the table text for a table
  bool operator==(const SetUnit&) const = default;
};
using UnitChange = std::variant<KeepUnit, RemoveUnit, SetUnit>;

// Five changes in the order of the units.
using NativePlan = std::array<UnitChange, 5>;

// ---- value forms ------------------------------------------------------------

// A string as a TOML value: between double quotes, or between single quotes
// when it holds a double quote, unchanged; a string neither form holds as it
// is (a backslash in double quotes, both kinds of quote, a line break or
// another control character) as a basic string with TOML's escapes.
std::string quote_toml_string(std::string_view value);
// A key as TOML writes it: bare when it is letters, digits, "-" and "_"
// only, else as a basic string.
std::string toml_key(std::string_view key);
// A JSON value as a TOML value: booleans, numbers as JSON prints them,
// strings as above; none for null, arrays and objects.
std::optional<std::string> toml_scalar(const morva::json::Json& value);

// ---- plans ------------------------------------------------------------------

// A theme's appearance and both variants' chrome tables; its code theme ids
// when it has them, else the ids in the file are kept.
NativePlan native_plan_from_theme(const MorvaThemeSection& section);
// What the renderer holds: a string key is set, a chrome object becomes its
// table; anything absent or of another type is removed from the file.
NativePlan native_plan_from_snapshot(const NativeSettingsSnapshot& snapshot);

// "[desktop.<name>]" with the variant's keys, its fonts sub-table when it
// sets a font, and its semantic colours, joined with LF.
std::string chrome_table_from_theme(std::string_view name, const ShareTheme& theme);

// ---- reading and rewriting --------------------------------------------------

Expected<NativeUnits, ThemeEngineError> read_native_units(const NativeText& text);
Expected<NativeUnits, ThemeEngineError> read_native_units(std::string_view text);

// The text with its managed units as the plan wants them: kept units stay
// where they are, removed ones disappear with their lines, a set key takes
// the place of the key it replaces (or follows the last top-level line),
// and set tables go to the end of the file, dark before light, each after
// one blank line. The line breaks follow the text's (CR LF when it has any);
// the result ends with exactly one. Fails with the uniqueness faults, and,
// for a text that parses, with "提交校验失败：非受管内容发生了变化" when the
// result would not parse or would change anything but the managed entries.
Expected<NativeText, ThemeEngineError> apply_native_plan(const NativeText& text, const NativePlan& plan);
Expected<std::string, ThemeEngineError> apply_native_plan(std::string_view text, const NativePlan& plan);

}  // namespace morva_theme_engine
