#pragma once
// One PowerShell script compiled into the engine. Every script names itself
// in a comment line "# morva-script: <name>", so that a run can be told apart
// by its text alone (the test stand-in for PowerShell relies on it).
#include <string_view>

#include "base/embedded_text.hpp"

namespace morva_win_engine {

// name: the file name without ".ps1"; text: a template with the
// placeholders "{0}", "{1}", ...
using EmbeddedScript = morva::EmbeddedText;

inline constexpr std::string_view kScriptNameMarker = "# morva-script: ";

}  // namespace morva_win_engine
