#pragma once
// The application's one error, AppError, and the form in which every failed
// command answers the interface, CommandError {code, message}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.hpp"
#include "base/json.hpp"
#include "engines/win/error.hpp"

namespace morva {

struct AppError {
  enum class Kind { UnsupportedPlatform, Engine, StaleExpectation, OperationBusy, Internal };

  Kind kind = Kind::Internal;
  std::string message;  // empty for UnsupportedPlatform
  // Engine errors that came from the engine: its error's kind, and curl's
  // exit code when a curl run ended with one. A free engine text has neither.
  std::optional<morva_win_engine::EngineError::Kind> engine_kind;
  std::optional<int32_t> curl_exit_code;

  static AppError unsupported_platform() { return {Kind::UnsupportedPlatform, {}, {}, {}}; }
  // A free engine text.
  static AppError engine(std::string m) { return {Kind::Engine, std::move(m), {}, {}}; }
  // The engine's own error; the message is its display text.
  static AppError engine(const morva_win_engine::EngineError& error) {
    return {Kind::Engine, error.to_string(), error.kind, error.curl_exit_code};
  }
  static AppError stale_expectation(std::string m) { return {Kind::StaleExpectation, std::move(m), {}, {}}; }
  static AppError operation_busy(std::string m) { return {Kind::OperationBusy, std::move(m), {}, {}}; }
  static AppError internal(std::string m) { return {Kind::Internal, std::move(m), {}, {}}; }

  // The display text.
  std::string to_string() const;
};

// The fifteen codes, written as the interface knows them.
namespace error_code {
inline constexpr std::string_view kUnsupportedPlatform = "unsupported_platform";
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kDiskSpace = "disk_space";
inline constexpr std::string_view kDiskWrite = "disk_write";
inline constexpr std::string_view kPermission = "permission";
inline constexpr std::string_view kSignature = "signature";
inline constexpr std::string_view kArtifact = "artifact";
inline constexpr std::string_view kIncompatible = "incompatible";
inline constexpr std::string_view kInstall = "install";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kEngineError = "engine_error";
inline constexpr std::string_view kStaleExpectation = "stale_expectation";
inline constexpr std::string_view kOperationBusy = "operation_busy";
inline constexpr std::string_view kInternalError = "internal_error";
}  // namespace error_code

struct CommandError {
  std::string code;
  std::string message;

  json::Json to_json() const;
};

CommandError to_frontend_error(AppError error);

// One of the eleven engine codes for a free engine text.
std::string_view classify_engine_error(std::string_view message);
// One of the eleven engine codes for an engine error: its kind and curl's
// exit code decide where the text alone would have to.
std::string_view classify_engine_error(const AppError& error);

// The curl exit status recorded in a text: the digits after its last "exit=".
std::optional<int32_t> parse_exit_code(std::string_view message);

AppError err_move_config_aside(const IoError& error);

}  // namespace morva
