/*
 * Builds an error's display text from a fixed prefix for its kind and the message; a kind outside
 * the switch gives the bare message, and curl_exit_code is not added.
 */
#include "engines/win/error.hpp"

namespace morva_win_engine {

std::string EngineError::to_string() const {
  switch (kind) {
    case Kind::Manifest: return "failed to parse manifest: " + message;
    case Kind::Checksums: return "failed to parse checksums: " + message;
    case Kind::MsixManifest: return "failed to parse MSIX manifest: " + message;
    case Kind::Authenticode: return "Authenticode verification error: " + message;
    case Kind::Capability: return "capability probe error: " + message;
    case Kind::Install: return "install error: " + message;
    case Kind::Io: return "io error: " + message;
  }
  return message;
}

}  // namespace morva_win_engine
