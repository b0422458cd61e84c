#pragma once
// The statement reader under the document: it cuts a text toml++ accepted
// into statements and finds the spans of their keys and values. It reads
// only the layout (where things begin and end, and the texts of strings and
// keys); whether the text is valid TOML is toml++'s to say. On a text it
// cannot follow it gives up with the offset, never reading past the end.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/toml/document.hpp"

namespace morva_toml::detail {

// The statement that begins at `pos` (a line's start): its kind, spans and
// text up to and including its line ending (or the end of the text). The
// statement's offsets count from `pos`.
morva::Expected<Statement, size_t> scan_statement(std::string_view text, size_t pos);

// The text of a basic string's body (between its quotes), escapes read; a
// multi-line body keeps its line breaks, as written, except those a
// line-ending backslash removes.
std::string decode_basic(std::string_view body, bool multi_line);

}  // namespace morva_toml::detail
