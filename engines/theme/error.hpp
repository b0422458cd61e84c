#pragma once
// The one error of the theme engine, shared by the theme packages and the
// theme injection. Callers that show a failure to the user show its display
// text.
#include <string>

#include "base/expected.hpp"

namespace morva_engine {}

namespace morva_theme_engine {

using morva::Expected;
// The engine is written over the parts every engine shares: the zip reader
// above all.
using namespace morva_engine;

struct ThemeEngineError {
  enum class Kind { Package, Cdp, Native, Io };

  Kind kind = Kind::Io;
  // The message; for Io the I/O error's own text.
  std::string text;

  static ThemeEngineError package(std::string t) { return {Kind::Package, std::move(t)}; }
  static ThemeEngineError cdp(std::string t) { return {Kind::Cdp, std::move(t)}; }
  static ThemeEngineError native(std::string t) { return {Kind::Native, std::move(t)}; }
  static ThemeEngineError io(std::string t) { return {Kind::Io, std::move(t)}; }

  bool operator==(const ThemeEngineError&) const = default;

  // "theme package: …", "cdp: …", "native theme: …", "io: …".
  std::string to_string() const;
};

}  // namespace morva_theme_engine
