#pragma once
// The refusal of a package check. Most are the checks' own texts, which the
// manager reports as engine errors; a free-space query that failed keeps
// its own kind, which the manager reports as an internal error.
#include <string>

#include "base/expected.hpp"

namespace morva_mac_engine {

using morva::Expected;

struct PackageError {
  enum class Kind { Refused, FreeSpace };

  Kind kind = Kind::Refused;
  std::string text;

  static PackageError refused(std::string t) { return {Kind::Refused, std::move(t)}; }
  static PackageError free_space(std::string t) { return {Kind::FreeSpace, std::move(t)}; }

  bool operator==(const PackageError&) const = default;
};

}  // namespace morva_mac_engine
