#pragma once
// The one error of the macOS engine. Callers that show a failure to the user
// show its display text.
#include <string>

#include "base/expected.hpp"

namespace morva_engine {}

namespace morva_mac_engine {

using morva::Expected;
// The engine is written over the parts every engine shares: the
// child-process runner, the zip reader and curl's arguments.
using namespace morva_engine;

struct MacUpdateError {
  enum class Kind { AppcastParse, NoUsableItems, Signature, DeltaApply, Io };

  Kind kind = Kind::Io;
  std::string text;  // empty for NoUsableItems

  static MacUpdateError appcast_parse(std::string t) { return {Kind::AppcastParse, std::move(t)}; }
  static MacUpdateError no_usable_items() { return {Kind::NoUsableItems, {}}; }
  static MacUpdateError signature(std::string t) { return {Kind::Signature, std::move(t)}; }
  static MacUpdateError delta_apply(std::string t) { return {Kind::DeltaApply, std::move(t)}; }
  static MacUpdateError io(std::string t) { return {Kind::Io, std::move(t)}; }

  bool operator==(const MacUpdateError&) const = default;

  // "failed to parse appcast: …", "appcast contained no usable items",
  // "signature verification error: …", "delta apply error: …", "io error: …".
  std::string to_string() const;
};

}  // namespace morva_mac_engine
