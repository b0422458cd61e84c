#pragma once
// TOML basic strings: "..." with TOML's escapes, the one form that holds any
// text (a backslash, both kinds of quote, a line break, a control character).
#include <string>
#include <string_view>

namespace morva_toml {

// The text between double quotes: '"' and '\' escaped, the short escapes for
// backspace, tab, line feed, form feed and carriage return, every other
// control (U+0000 to U+001F and U+007F) as \uXXXX. Other bytes are copied as
// they are; the caller hands UTF-8.
std::string basic_string(std::string_view value);

}  // namespace morva_toml
