#include "src/core/errors.hpp"

#include <array>
#include <charconv>

#include "base/text.hpp"
#include "engines/common/curl.hpp"

namespace morva {
namespace {

struct NeedleGroup {
  std::string_view code;
  std::initializer_list<std::string_view> needles;
};

// Groups before the exit status.
const std::array<NeedleGroup, 5> kEarlyGroups{{
    {error_code::kCancelled, {"download cancelled", "cancelled"}},
    {error_code::kDiskSpace, {"no space left", "not enough space", "enospc", "disk is full", "磁盘空间"}},
    {error_code::kPermission,
     {"access is denied", "permission denied", "operation not permitted", "administrator approval is required",
      "operation was canceled by the user", "eacces", "拒绝访问"}},
    {error_code::kSignature,
     {"authenticode", "codesign", "teamidentifier", "signature verification", "gatekeeper", "is not tavren", "eddsa"}},
    {error_code::kIncompatible, {"capability probe", "sideload policy", "developer mode"}},
}};

// Groups after the exit status.
const std::array<NeedleGroup, 5> kLateGroups{{
    {error_code::kNetwork,
     {"could not resolve", "failed to connect", "connection refused", "connection reset", "network is unreachable",
      "empty reply", "schannel", "ssl/tls"}},
    {error_code::kTimeout, {"timed out", "timeout", "stalled", "exceeded total deadline"}},
    {error_code::kDiskWrite, {"failure writing output", "write error"}},
    {error_code::kInstall, {"add-appxpackage", "binarydelta", "install error", "install failed", "rollback failed"}},
    {error_code::kArtifact,
     {"manifest", "checksum", "hash mismatch", "parse appcast", "no usable items", "invalid line"}},
}};

// The first group that is `known` or has a needle in `text`.
template <size_t N>
std::optional<std::string_view> first_match(const std::array<NeedleGroup, N>& groups, std::string_view text,
                                            std::optional<std::string_view> known = std::nullopt) {
  for (const NeedleGroup& group : groups) {
    if (group.code == known) return group.code;
    for (std::string_view needle : group.needles)
      if (text.find(needle) != std::string_view::npos) return group.code;
  }
  return std::nullopt;
}

// The code an engine error's kind stands for, in the place its display
// prefix takes among the groups; Io errors say nothing by their kind.
std::optional<std::string_view> code_for_engine_kind(morva_win_engine::EngineError::Kind kind) {
  using Kind = morva_win_engine::EngineError::Kind;
  switch (kind) {
    case Kind::Manifest:
    case Kind::Checksums:
    case Kind::MsixManifest: return error_code::kArtifact;
    case Kind::Authenticode: return error_code::kSignature;
    case Kind::Capability: return error_code::kIncompatible;
    case Kind::Install: return error_code::kInstall;
    case Kind::Io: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> code_for_exit_status(int32_t status) {
  switch (curl::exit_class(status)) {
    case curl::ExitClass::Network: return error_code::kNetwork;
    case curl::ExitClass::Refused: return error_code::kArtifact;
    case curl::ExitClass::WriteFailed: return error_code::kDiskWrite;
    case curl::ExitClass::Timeout: return error_code::kTimeout;
    case curl::ExitClass::Other: break;
  }
  return std::nullopt;
}

std::string_view classify(std::string_view message, std::optional<int32_t> exit_status,
                          std::optional<std::string_view> known) {
  const std::string lower = text::lower_for_matching(message);
  if (auto code = first_match(kEarlyGroups, lower, known)) return *code;
  if (exit_status)
    if (auto code = code_for_exit_status(*exit_status)) return *code;
  if (auto code = first_match(kLateGroups, lower, known)) return *code;
  return error_code::kEngineError;
}

}  // namespace

std::string AppError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedPlatform: return "the current platform is not supported yet";
    case Kind::Engine: return "update engine error: " + message;
    case Kind::StaleExpectation:
    case Kind::OperationBusy:
    case Kind::Internal: return message;
  }
  return message;
}

json::Json CommandError::to_json() const {
  json::Json out = json::Json::object();
  out["code"] = code;
  out["message"] = message;
  return out;
}

CommandError to_frontend_error(AppError error) {
  std::string_view code;
  switch (error.kind) {
    case AppError::Kind::UnsupportedPlatform: code = error_code::kUnsupportedPlatform; break;
    case AppError::Kind::Engine: code = classify_engine_error(error); break;
    case AppError::Kind::StaleExpectation: code = error_code::kStaleExpectation; break;
    case AppError::Kind::OperationBusy: code = error_code::kOperationBusy; break;
    case AppError::Kind::Internal: code = error_code::kInternalError; break;
  }
  std::string message = error.to_string();
  return CommandError{std::string(code), std::move(message)};
}

std::string_view classify_engine_error(std::string_view message) {
  return classify(message, parse_exit_code(text::lower_for_matching(message)), std::nullopt);
}

std::string_view classify_engine_error(const AppError& error) {
  if (!error.engine_kind) return classify_engine_error(error.message);
  return classify(error.message, error.curl_exit_code, code_for_engine_kind(*error.engine_kind));
}

std::optional<int32_t> parse_exit_code(std::string_view message) {
  constexpr std::string_view marker = "exit=";
  const size_t at = message.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = message.substr(at + marker.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, value);
  if (ec != std::errc() || end != rest.data() + digits) return std::nullopt;
  return value;
}

AppError err_move_config_aside(const IoError& error) {
  return AppError::internal("move current config aside: " + error.text);
}

}  // namespace morva
