/*
 * Parses DevTools JSON with a rule for repeated keys: a listed key at exactly the given path is
 * refused, and otherwise the last value wins.
 */
#include "engines/theme/cdp/devtools_json.hpp"

#include <algorithm>
#include <span>

namespace morva_theme_engine {

morva::Expected<morva::json::Json, std::string> parse_devtools_json(std::string_view text,
                                                                    const RefusedRepeats& refused) {
  const morva::json::RepeatPolicy policy = [&refused](std::span<const std::string> path, std::string_view key) {
    const bool at_path =
        std::ranges::equal(path, refused.path, [](const std::string& a, std::string_view b) { return a == b; });
    // With the default argument no key is listed, so every repeat is last-wins.
    const bool listed = std::ranges::find(refused.keys, key) != refused.keys.end();
    return at_path && listed ? morva::json::OnRepeat::Refuse : morva::json::OnRepeat::LastWins;
  };
  return morva::json::parse_with_repeats(text, policy);
}

}  // namespace morva_theme_engine
