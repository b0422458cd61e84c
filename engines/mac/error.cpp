/*
 * Puts a fixed prefix for the error's kind before its text, except for NoUsableItems, whose
 * sentence stands alone.
 */
#include "engines/mac/error.hpp"

namespace morva_mac_engine {

std::string MacUpdateError::to_string() const {
  switch (kind) {
    case Kind::AppcastParse: return "failed to parse appcast: " + text;
    case Kind::NoUsableItems: return "appcast contained no usable items";
    case Kind::Signature: return "signature verification error: " + text;
    case Kind::DeltaApply: return "delta apply error: " + text;
    case Kind::Io: return "io error: " + text;
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return "io error: " + text;
}

}  // namespace morva_mac_engine
