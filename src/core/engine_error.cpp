#include "src/core/engine_error.hpp"

namespace morva {
namespace {

// The code an engine error's kind stands for, in the place its display
// prefix takes among the groups; Io errors say nothing by their kind.
std::optional<ErrorCode> code_for_engine_kind(morva_win_engine::EngineError::Kind kind) {
  using Kind = morva_win_engine::EngineError::Kind;
  switch (kind) {
    case Kind::Manifest:
    case Kind::Checksums:
    case Kind::MsixManifest: return ErrorCode::Artifact;
    case Kind::Authenticode: return ErrorCode::Signature;
    case Kind::Capability: return ErrorCode::Incompatible;
    case Kind::Install: return ErrorCode::Install;
    case Kind::Io: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

AppError to_app_error(const morva_win_engine::EngineError& error) {
  std::string display = error.to_string();
  const ErrorCode code = classify_known(display, error.curl_exit_code, code_for_engine_kind(error.kind));
  return AppError::engine_with(code, std::move(display));
}

AppError::AppError(const morva_win_engine::EngineError& error) : AppError(to_app_error(error)) {}

}  // namespace morva
