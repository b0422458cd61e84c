/*
 * Turns failure texts, curl exit statuses and system errors into one ErrorCode, and builds the
 * AppError and CommandError that carry it. A text is lowered and searched for needles in ranked
 * groups, with the exit status ranked between the early and the late ones; where several codes
 * could apply, the lowest rank wins. classify_known adds a code known beforehand, while
 * with_outside_text and os_failure start from the caller's own code and replace it only by one of
 * an earlier rank. The code is settled when the error is built, and to_frontend_error passes it on
 * without reading the text again.
 */
#include "src/core/errors.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>

#include "base/text.hpp"
#include "engines/common/curl.hpp"

namespace morva {
namespace {

struct NeedleGroup {
  ErrorCode code;
  // Must be lower case, because the text is lowered before the search. A needle matches anywhere,
  // even inside a longer word.
  std::initializer_list<std::string_view> needles;
};

// Groups before the exit status.
const std::array<NeedleGroup, 5> kEarlyGroups{{
    {ErrorCode::Cancelled, {"download cancelled", "cancelled"}},
    {ErrorCode::DiskSpace, {"no space left", "not enough space", "enospc", "disk is full", "磁盘空间"}},
    {ErrorCode::Permission,
     {"access is denied", "permission denied", "operation not permitted", "administrator approval is required",
      "operation was canceled by the user", "eacces", "拒绝访问"}},
    {ErrorCode::Signature,
     {"authenticode", "codesign", "teamidentifier", "signature verification", "gatekeeper", "is not tavren", "eddsa"}},
    {ErrorCode::Incompatible, {"capability probe", "sideload policy", "developer mode"}},
}};

// Groups after the exit status.
const std::array<NeedleGroup, 5> kLateGroups{{
    {ErrorCode::Network,
     {"could not resolve", "failed to connect", "connection refused", "connection reset", "network is unreachable",
      "empty reply", "schannel", "ssl/tls"}},
    {ErrorCode::Timeout, {"timed out", "timeout", "stalled", "exceeded total deadline"}},
    {ErrorCode::DiskWrite, {"failure writing output", "write error"}},
    {ErrorCode::Install, {"add-appxpackage", "binarydelta", "install error", "install failed", "rollback failed"}},
    {ErrorCode::Artifact,
     {"manifest", "checksum", "hash mismatch", "parse appcast", "no usable items", "invalid line"}},
}};

// Where a reading of a text stops: the groups in order, the exit status
// between the early and the late ones, and nothing found last.
constexpr int kExitStatusRank = static_cast<int>(kEarlyGroups.size());
// With five groups on each side, the early ones take ranks 0 to 4, the exit status 5 and the late
// ones 6 to 10; 11 means nothing matched.
constexpr int kNothingRank = kExitStatusRank + 1 + static_cast<int>(kLateGroups.size());

// The default is the result for a text that says nothing: EngineError at the last rank, which any
// match beats.
struct Reading {
  ErrorCode code = ErrorCode::EngineError;
  int rank = kNothingRank;
};

// The first group that is `known` or has a needle in `text`.
template <size_t N>
std::optional<Reading> first_match(const std::array<NeedleGroup, N>& groups, int first_rank, std::string_view text,
                                   std::optional<ErrorCode> known = std::nullopt) {
  for (size_t i = 0; i < groups.size(); ++i) {
    const NeedleGroup& group = groups[i];
    const Reading found{group.code, first_rank + static_cast<int>(i)};
    // Tested before this group's needles but after the earlier groups, so with `known` Install a
    // text holding "permission denied" still gives Permission. An empty `known` equals no code.
    if (group.code == known) return found;
    for (std::string_view needle : group.needles)
      if (text.find(needle) != std::string_view::npos) return found;
  }
  return std::nullopt;
}

std::optional<ErrorCode> code_for_exit_status(int32_t status) {
  switch (curl::exit_class(status)) {
    case curl::ExitClass::Network: return ErrorCode::Network;
    case curl::ExitClass::Refused: return ErrorCode::Artifact;
    case curl::ExitClass::WriteFailed: return ErrorCode::DiskWrite;
    case curl::ExitClass::Timeout: return ErrorCode::Timeout;
    // Gives no code rather than EngineError, so that read_text goes on to the late groups.
    case curl::ExitClass::Other: break;
  }
  return std::nullopt;
}

Reading read_text(std::string_view message, std::optional<int32_t> exit_status, std::optional<ErrorCode> known) {
  const std::string lower = text::lower_for_matching(message);
  if (auto found = first_match(kEarlyGroups, 0, lower, known)) return *found;
  // The status outranks the late needles: "manifest" in a text whose status is classed as Timeout
  // gives Timeout, not Artifact.
  if (exit_status)
    if (auto code = code_for_exit_status(*exit_status)) return {*code, kExitStatusRank};
  if (auto found = first_match(kLateGroups, kExitStatusRank + 1, lower, known)) return *found;
  return {};
}

Reading read_text(std::string_view message) {
  return read_text(message, parse_exit_code(text::lower_for_matching(message)), std::nullopt);
}

// The place of an engine code among the groups, as the manager's own words
// find it (they carry no exit status).
int rank_of(ErrorCode code) {
  for (size_t i = 0; i < kEarlyGroups.size(); ++i)
    if (kEarlyGroups[i].code == code) return static_cast<int>(i);
  for (size_t i = 0; i < kLateGroups.size(); ++i)
    if (kLateGroups[i].code == code) return kExitStatusRank + 1 + static_cast<int>(i);
  // Codes without a group, EngineError among them, rank last, so a code that has a group replaces
  // them.
  return kNothingRank;
}

}  // namespace

// The code's value is used as an unchecked index, so kAll must keep the enum's order: DiskSpace is
// 3 and kAll[3] is "disk_space".
std::string_view to_string(ErrorCode code) { return error_code::kAll[static_cast<size_t>(code)]; }

AppError AppError::engine(std::string m) {
  // Read before `m` is moved from in the next statement.
  const ErrorCode code = classify_output(m);
  return engine_with(code, std::move(m));
}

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
  // Adds the "update engine error: " prefix for engine errors; the code comes from its own field,
  // so these words can't affect it.
  std::string message = error.to_string();
  return CommandError{std::string(to_string(error.code)), std::move(message)};
}

ErrorCode classify_output(std::string_view message) { return read_text(message).code; }

std::string_view classify_engine_error(std::string_view message) { return to_string(classify_output(message)); }

std::string_view classify_engine_error(const AppError& error) { return to_string(error.code); }

ErrorCode classify_known(std::string_view message, std::optional<int32_t> exit_status, std::optional<ErrorCode> known) {
  return read_text(message, exit_status, known).code;
}

// On a tie `a` stays. For Install and Permission the ranks are 9 and 2, which gives Permission.
ErrorCode earlier(ErrorCode a, ErrorCode b) { return rank_of(b) < rank_of(a) ? b : a; }

AppError with_outside_text(ErrorCode own, std::string message, std::initializer_list<std::string_view> outside) {
  // The message itself is not searched, so only `outside` can move the code away from `own`. With
  // `own` Install (rank 9), an outside text saying "connection reset" gives Network (rank 6).
  Reading best{own, rank_of(own)};
  // The needles of each text, then the exit status that the last text
  // naming one gives: the last "exit=" of the message.
  for (std::string_view text : outside) {
    // No status is passed here, because one in an earlier text must not count when a later text
    // names another.
    const Reading found = read_text(text, std::nullopt, std::nullopt);
    if (found.rank < best.rank) best = found;
  }
  for (auto text = std::rbegin(outside); text != std::rend(outside); ++text) {
    const std::string lower = text::lower_for_matching(*text);
    if (lower.find("exit=") == std::string::npos) continue;
    // A status has rank 5, so it replaces even an own code of Network (rank 6), but not a code
    // from the early groups.
    if (const auto status = parse_exit_code(lower))
      if (const auto code = code_for_exit_status(*status); code && kExitStatusRank < best.rank)
        best = {*code, kExitStatusRank};
    // Stops at the last text with the marker even if no number follows it, as parse_exit_code does
    // within one text.
    break;
  }
  return AppError::engine_with(best.code, std::move(message));
}

std::optional<ErrorCode> code_for_os_error(std::error_code error) {
  if (!error) return std::nullopt;
  // The portable condition lets platform error numbers, such as Windows system codes, be compared
  // with std::errc.
  const std::error_condition condition = error.default_error_condition();
  if (condition == std::errc::no_space_on_device) return ErrorCode::DiskSpace;
  if (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted)
    return ErrorCode::Permission;
  if (condition == std::errc::timed_out) return ErrorCode::Timeout;
  if (condition == std::errc::connection_refused || condition == std::errc::connection_reset ||
      condition == std::errc::network_unreachable)
    return ErrorCode::Network;
#ifdef ENOPKG
  // The one other text of the system's that the reading of a message takes
  // for a code: "Package not installed" holds "stalled", a timeout's word.
  // The interface has always shown it as one; it stays so.
  if (condition == std::error_condition(ENOPKG, std::generic_category())) return ErrorCode::Timeout;
#endif
  return std::nullopt;
}

AppError os_failure(ErrorCode own, std::string_view context, std::error_code error) {
  const std::optional<ErrorCode> kind = code_for_os_error(error);
  // Own Install with a full disk gives DiskSpace (rank 1 before 9), while own Signature with a
  // timeout stays Signature (3 before 7).
  const ErrorCode code = kind ? earlier(own, *kind) : own;
  return AppError::engine_with(code, std::string(context) + ": " + error.message());
}

AppError os_failure(ErrorCode own, std::string_view context, int errno_value) {
  // An errno value belongs to the generic category; on Windows the system category would read the
  // number as a Win32 code.
  return os_failure(own, context, std::error_code(errno_value, std::generic_category()));
}

AppError in_context(ErrorCode own, std::string_view context, const AppError& inner) {
  // Uses inner.message, not to_string(), so the engine prefix isn't repeated inside the new
  // message. inner.code is not carried over: the code comes from `own` and the inner text.
  return with_outside_text(own, std::string(context) + ": " + inner.message, {inner.message});
}

std::optional<int32_t> parse_exit_code(std::string_view message) {
  constexpr std::string_view marker = "exit=";
  // There is no falling back to an earlier marker: "exit=6, exit=abc" gives nothing.
  const size_t at = message.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = message.substr(at + marker.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, value);
  // Digits beyond int32_t, such as 2147483648, make from_chars report an error, and the text
  // counts as having no status.
  if (ec != std::errc() || end != rest.data() + digits) return std::nullopt;
  return value;
}

AppError err_move_config_aside(const IoError& error) {
  return AppError::internal("move current config aside: " + error.text);
}

}  // namespace morva
