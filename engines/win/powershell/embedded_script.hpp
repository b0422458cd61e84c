#pragma once
// One PowerShell script compiled into the engine. Every script names itself
// in a comment line "# morva-script: <name>", so that a run can be told apart
// by its text alone (the test stand-in for PowerShell relies on it).
#include <string_view>

namespace morva_win_engine {

struct EmbeddedScript {
  std::string_view name;  // the file name without ".ps1"
  std::string_view text;  // a template: placeholders "{0}", "{1}", ...
};

inline constexpr std::string_view kScriptNameMarker = "# morva-script: ";

}  // namespace morva_win_engine
