#pragma once
// The one error of the engine's public operations. The manager classifies
// these by their display text, so prefixes and messages are an interface.
#include <string>

namespace morva_win_engine {

struct EngineError {
  enum class Kind { Manifest, Checksums, MsixManifest, Authenticode, Capability, Install, Io };

  Kind kind = Kind::Io;
  std::string message;

  static EngineError manifest(std::string m) { return {Kind::Manifest, std::move(m)}; }
  static EngineError checksums(std::string m) { return {Kind::Checksums, std::move(m)}; }
  static EngineError msix_manifest(std::string m) { return {Kind::MsixManifest, std::move(m)}; }
  static EngineError authenticode(std::string m) { return {Kind::Authenticode, std::move(m)}; }
  static EngineError capability(std::string m) { return {Kind::Capability, std::move(m)}; }
  static EngineError install(std::string m) { return {Kind::Install, std::move(m)}; }
  static EngineError io(std::string m) { return {Kind::Io, std::move(m)}; }

  std::string to_string() const;
};

// The display text: the kind's fixed prefix, then the message.
inline std::string fmt_engine_error(const EngineError& error) { return error.to_string(); }

}  // namespace morva_win_engine
