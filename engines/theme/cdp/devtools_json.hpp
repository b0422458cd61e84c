#pragma once
// How the DevTools endpoint's JSON is read: by the checked reader, with a
// repeated key taken last-wins (Chromium's JSON repeats none), except for
// the members a record reads, which are refused when repeated in the
// objects they are read from.
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace morva_theme_engine {

// The keys of the objects found at `path` (the enclosing keys from the
// root, "[]" for an array element) that may not be repeated.
struct RefusedRepeats {
  std::initializer_list<std::string_view> path;
  std::initializer_list<std::string_view> keys;
};

morva::Expected<morva::json::Json, std::string> parse_devtools_json(std::string_view text,
                                                                    const RefusedRepeats& refused = {});

}  // namespace morva_theme_engine
