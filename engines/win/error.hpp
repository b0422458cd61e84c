#pragma once
// The one error of the engine's public operations. The manager classifies
// these by their kind, curl's exit code and the text of their message, so
// messages are an interface.
#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace morva_win_engine {

using morva::Expected;

struct EngineError {
  enum class Kind { Manifest, Checksums, MsixManifest, Authenticode, Capability, Install, Io };

  Kind kind = Kind::Io;
  std::string message;
  // curl's exit code when a curl run ended with one; the message says it too.
  std::optional<int32_t> curl_exit_code;

  static EngineError manifest(std::string m) { return {Kind::Manifest, std::move(m), {}}; }
  static EngineError checksums(std::string m) { return {Kind::Checksums, std::move(m), {}}; }
  static EngineError msix_manifest(std::string m) { return {Kind::MsixManifest, std::move(m), {}}; }
  static EngineError authenticode(std::string m) { return {Kind::Authenticode, std::move(m), {}}; }
  static EngineError capability(std::string m) { return {Kind::Capability, std::move(m), {}}; }
  static EngineError install(std::string m) { return {Kind::Install, std::move(m), {}}; }
  static EngineError io(std::string m) { return {Kind::Io, std::move(m), {}}; }
  // An Io failure of a curl run; `exit_code` is empty when curl ended without one.
  static EngineError curl(std::string m, std::optional<int32_t> exit_code) {
    return {Kind::Io, std::move(m), exit_code};
  }

  std::string to_string() const;
};

// The display text: the kind's fixed prefix, then the message.
inline std::string fmt_engine_error(const EngineError& error) { return error.to_string(); }

}  // namespace morva_win_engine
