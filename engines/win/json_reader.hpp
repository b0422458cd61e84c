#pragma once
// JSON reading for the documents of other programs (the mirror manifest, a
// package.json, an app.asar header). It keeps the checks of the system's
// reader (no byte-order mark, at most 127 levels, nothing but white space
// after a document) but lets the caller decide what a repeated key means,
// because these formats tolerate repeats where the system's own files do
// not.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace morva_win_engine::json_reader {

using morva::json::Json;

enum class OnRepeat { Refuse, LastWins };

// `path` holds the keys of the objects that enclose the repeated key, from
// the root; an array element adds "[]".
using RepeatPolicy = std::function<OnRepeat(std::span<const std::string> path, std::string_view key)>;

// One whole document. Errors: "duplicate field `k`" for a refused repeat,
// otherwise the parser's message ending in " at line L column C".
std::expected<Json, std::string> parse_document(std::string_view text, const RepeatPolicy& policy);

// One JSON value at the start of `text`; whatever follows it is ignored.
// Repeated keys: the last wins.
std::expected<Json, std::string> parse_prefix(std::string_view text);

}  // namespace morva_win_engine::json_reader
