/*
 * Prefixes an error's message with a label for its kind.
 */
#include "engines/theme/error.hpp"

namespace morva_theme_engine {

std::string ThemeEngineError::to_string() const {
  switch (kind) {
    case Kind::Package: return "theme package: " + text;
    case Kind::Cdp: return "cdp: " + text;
    case Kind::Native: return "native theme: " + text;
    case Kind::Io: return "io: " + text;
  }
  // Reached only by a kind outside the enumerators.
  return "io: " + text;
}

}  // namespace morva_theme_engine
