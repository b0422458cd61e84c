#pragma once
// The application's one error, AppError, and the form in which every failed
// command answers the interface, CommandError {code, message}.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/io_error.hpp"
#include "base/json.hpp"

namespace morva_win_engine {
struct EngineError;
}

namespace morva {

// The fifteen codes the interface knows. The eleven from Network to
// EngineError are those of engine failures; the other four follow from the
// error's variant.
enum class ErrorCode : uint8_t {
  UnsupportedPlatform,
  Network,
  Timeout,
  DiskSpace,
  DiskWrite,
  Permission,
  Signature,
  Artifact,
  Incompatible,
  Install,
  Cancelled,
  EngineError,
  StaleExpectation,
  OperationBusy,
  InternalError,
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

// Every code's text, in the order of ErrorCode.
inline constexpr std::array<std::string_view, 15> kAll{
    kUnsupportedPlatform, kNetwork,     kTimeout,          kDiskSpace,     kDiskWrite,
    kPermission,          kSignature,   kArtifact,         kIncompatible,  kInstall,
    kCancelled,           kEngineError, kStaleExpectation, kOperationBusy, kInternalError};
}  // namespace error_code

std::string_view to_string(ErrorCode code);

struct AppError {
  enum class Kind { UnsupportedPlatform, Engine, StaleExpectation, OperationBusy, Internal };

  Kind kind = Kind::Internal;
  std::string message;  // empty for UnsupportedPlatform
  ErrorCode code = ErrorCode::InternalError;

  AppError() = default;
  // The engine's own error, read by its kind and curl's exit code; the
  // message is its display text (src/core/engine_error.cpp).
  AppError(const morva_win_engine::EngineError& error);  // NOLINT: converts, so TRY passes engine errors on

  static AppError unsupported_platform() { return {Kind::UnsupportedPlatform, {}, ErrorCode::UnsupportedPlatform}; }

  // Engine failures the manager itself words, one per code.
  static AppError network(std::string m) { return engine_with(ErrorCode::Network, std::move(m)); }
  static AppError timeout(std::string m) { return engine_with(ErrorCode::Timeout, std::move(m)); }
  static AppError disk_space(std::string m) { return engine_with(ErrorCode::DiskSpace, std::move(m)); }
  static AppError disk_write(std::string m) { return engine_with(ErrorCode::DiskWrite, std::move(m)); }
  static AppError permission(std::string m) { return engine_with(ErrorCode::Permission, std::move(m)); }
  static AppError signature(std::string m) { return engine_with(ErrorCode::Signature, std::move(m)); }
  static AppError artifact(std::string m) { return engine_with(ErrorCode::Artifact, std::move(m)); }
  static AppError incompatible(std::string m) { return engine_with(ErrorCode::Incompatible, std::move(m)); }
  static AppError install(std::string m) { return engine_with(ErrorCode::Install, std::move(m)); }
  static AppError cancelled(std::string m) { return engine_with(ErrorCode::Cancelled, std::move(m)); }
  static AppError engine_error(std::string m) { return engine_with(ErrorCode::EngineError, std::move(m)); }

  // An engine failure in a text another program wrote (PowerShell, AppX,
  // curl): its code is read from the text.
  static AppError engine(std::string m);
  // The engine's own error, as the converting constructor reads it.
  static AppError engine(const morva_win_engine::EngineError& error) { return AppError(error); }

  static AppError stale_expectation(std::string m) {
    return {Kind::StaleExpectation, std::move(m), ErrorCode::StaleExpectation};
  }
  static AppError operation_busy(std::string m) {
    return {Kind::OperationBusy, std::move(m), ErrorCode::OperationBusy};
  }
  static AppError internal(std::string m) { return {Kind::Internal, std::move(m), ErrorCode::InternalError}; }

  // An engine failure with the code its maker read for it.
  static AppError engine_with(ErrorCode c, std::string m) { return {Kind::Engine, std::move(m), c}; }

  // The display text.
  std::string to_string() const;

 private:
  AppError(Kind k, std::string m, ErrorCode c) : kind(k), message(std::move(m)), code(c) {}
};

struct CommandError {
  std::string code;
  std::string message;

  json::Json to_json() const;
};

CommandError to_frontend_error(AppError error);

// One of the eleven engine codes for a text another program wrote.
std::string_view classify_engine_error(std::string_view message);
ErrorCode classify_output(std::string_view message);
// The code of the display text of a typed error whose kind's display prefix
// stands for `known` (nothing for a kind whose prefix names no group), with
// the exit status the error carries instead of one read from the text.
ErrorCode classify_known(std::string_view display, std::optional<int32_t> exit_status, std::optional<ErrorCode> known);
// The code of an error, as the interface gets it.
std::string_view classify_engine_error(const AppError& error);

// Of two codes found in one text, the one the reading of the text finds
// first: the order of the groups of needles.
ErrorCode earlier(ErrorCode a, ErrorCode b);

// An engine failure whose words are the manager's own, worded `own`, with
// texts others wrote put into it (names and versions a release gives, a
// certificate's subject, a parser's or another program's error), given in
// the order they stand in the message: the code of the words unless the
// reading of those texts finds an earlier one, as the reading of the whole
// message would.
AppError with_outside_text(ErrorCode own, std::string message, std::initializer_list<std::string_view> outside);

// An engine failure of the system: "context: " and the system's text; the
// code of the context's words unless the error's kind (no space, no
// permission, a timeout, a refused or reset connection, an unreachable
// network) names an earlier one.
AppError os_failure(ErrorCode own, std::string_view context, std::error_code error);
AppError os_failure(ErrorCode own, std::string_view context, int errno_value);
// The code the kind of a system error gives, if any.
std::optional<ErrorCode> code_for_os_error(std::error_code error);

// An engine failure wrapped in the manager's words: "context: " and the
// inner error's message. The inner message is a text others wrote (the
// engine's display text, what PowerShell or curl said), so it is read as
// with_outside_text reads one.
AppError in_context(ErrorCode own, std::string_view context, const AppError& inner);

// The curl exit status recorded in a text: the digits after its last "exit=".
std::optional<int32_t> parse_exit_code(std::string_view message);

AppError err_move_config_aside(const IoError& error);

}  // namespace morva
