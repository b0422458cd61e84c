/*
 * Downloads catalog files into memory by running curl, with at most one second attempt.
 * fetch_catalog_bytes makes a run through run_catalog_curl and lets body_of turn it into a body or
 * an error. Only when is_revocation_offline recognises the failure does it ask curl for its help
 * text and, if the option is listed, run the transfer again with it. No state is kept between
 * calls, so each download starts with the strict form.
 */
#include "engines/theme/catalog/fetch.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace morva_theme_engine {

using namespace std::chrono_literals;
using morva_engine::ProcessOutput;

namespace {

constexpr std::string_view kLogTarget = "morva_app_manager_lib::app::morva_theme";
constexpr std::string_view kBestEffort = "--ssl-revoke-best-effort";
// curl's status for a body larger than --max-filesize allows.
constexpr uint32_t kFileTooLarge = 63;
// curl's own tries of a transfer ("--retry 2") and its waits between them.
constexpr uint32_t kTries = 3;
// curl waits one second before its first retry and doubles the wait each time: 1 + 2 = 3.
constexpr std::chrono::seconds kRetryWaits{3};
constexpr std::chrono::seconds kDeadlineMargin{10};
// The help text is a few tens of kilobytes.
constexpr size_t kMaxHelpBytes = 1'048'576;
constexpr std::chrono::milliseconds kHelpDeadline = 15s;

// The status goes into the error both as text and as a number, so callers need not parse the
// message.
std::unexpected<CatalogError> download_failed(std::string_view url, uint32_t status) {
  return std::unexpected(
      CatalogError{CatalogError::Kind::CurlFailed,
                   fmt::format("下载失败 ({}): {}", exit_status_text(status), morva::url_host_for_log(url)), status});
}

// The body of a finished run, or its failure.
Expected<std::string, CatalogError> body_of(std::string_view url, const CatalogTransfer& transfer,
                                            ProcessOutput output) {
  // Past the cap the runner ended curl: curl's answer to a body it refuses.
  if (output.limit_exceeded || output.std_out.size() > transfer.max_bytes) return download_failed(url, kFileTooLarge);
  if (output.status != 0) return download_failed(url, output.status);
  return std::move(output.std_out);
}

}  // namespace

std::vector<std::string> catalog_curl_args(std::string_view url, const CatalogTransfer& transfer, bool best_effort) {
  std::vector<std::string> args;
  if (best_effort) args.emplace_back(kBestEffort);
  // "-f" turns an HTTP error into a non-zero exit; without it the server's error page would pass
  // as the body. "-S" keeps the error text that "-s" would silence, and is_revocation_offline
  // depends on that text.
  for (std::string_view arg : {"-sSfL", "--proto", "=https", "--retry", "2", "--max-time"}) args.emplace_back(arg);
  args.push_back(std::to_string(transfer.max_seconds));
  args.emplace_back("--max-filesize");
  args.push_back(std::to_string(transfer.max_bytes));
  args.emplace_back(url);
  return args;
}

std::chrono::milliseconds catalog_curl_deadline(const CatalogTransfer& transfer) {
  // An index transfer gets 15 * 3 + 3 + 10 = 58 seconds, a package 120 * 3 + 3 + 10 = 373.
  // Widening to 64 bits first keeps a large max_seconds from wrapping in the product.
  return std::chrono::seconds(uint64_t{transfer.max_seconds} * kTries) + kRetryWaits + kDeadlineMargin;
}

Expected<ProcessOutput, CatalogError> run_catalog_curl(std::string_view url, const CatalogTransfer& transfer,
                                                       bool best_effort) {
  morva_engine::Command command;
  command.program = morva_engine::curl_exe_path();
  command.args = catalog_curl_args(url, transfer, best_effort);
  morva_engine::ProcessLimits limits;
  limits.total_deadline = catalog_curl_deadline(transfer);
  // curl skips --max-filesize for a body of unknown length: the runner
  // holds at most the cap and one byte, and ends curl there.
  limits.max_capture = transfer.max_bytes;
  auto output = morva_engine::run_with_watchdog(command, limits);
  // A non-zero exit still counts as a run here, because the caller needs its status and error text
  // to decide on a retry.
  if (output) return std::move(*output);
  const morva_engine::ProcessError& error = output.error();
  if (error.kind == morva_engine::ProcessError::Kind::Spawn)
    return std::unexpected(
        CatalogError{CatalogError::Kind::CurlUnavailable, fmt::format("curl 不可用: {}", error.os_text), {}});
  // These errors carry no status, as there is no exit code from curl to report.
  const CatalogError::Kind kind = error.kind == morva_engine::ProcessError::Kind::Timeout
                                      ? CatalogError::Kind::CurlTimedOut
                                      : CatalogError::Kind::CurlFailed;
  return std::unexpected(
      CatalogError{kind, fmt::format("下载失败 ({}): {}", error.to_string(), morva::url_host_for_log(url)), {}});
}

// Both tests are needed: curl gives 35 for other failed TLS handshakes too, and those must not
// lead to a looser second run.
bool is_revocation_offline(uint32_t status, std::string_view stderr_text) {
  return status == 35 && (morva::text::contains(stderr_text, "CRYPT_E_REVOCATION_OFFLINE") ||
                          morva::text::contains(stderr_text, "0x80092013"));
}

bool curl_supports_revoke_best_effort() {
  morva_engine::Command command;
  command.program = morva_engine::curl_exe_path();
  command.args = {"--help", "all"};
  morva_engine::ProcessLimits limits;
  limits.total_deadline = kHelpDeadline;
  limits.max_capture = kMaxHelpBytes;
  const auto output = morva_engine::run_with_watchdog(command, limits);
  // A curl that cannot start, times out or exits non-zero counts as lacking the option, which
  // rules out the second run.
  return output && output->status == 0 && morva::text::contains(morva::text::lossy_utf8(output->std_out), kBestEffort);
}

Expected<std::string, CatalogError> fetch_catalog_bytes(std::string_view url, const CatalogTransfer& transfer) {
  auto first = run_catalog_curl(url, transfer, false);
  if (!first) return std::unexpected(std::move(first.error()));
  // A run cut off at the cap is settled first, since ending curl early leaves a status that says
  // nothing about revocation.
  if (first->status == 0 || first->limit_exceeded ||
      !is_revocation_offline(first->status, morva::text::lossy_utf8(first->std_err)))
    return body_of(url, transfer, std::move(*first));

  const std::string origin = morva::url_host_for_log(url);
  if (!curl_supports_revoke_best_effort()) {
    LOG_WARN(kLogTarget,
             "theme catalog Schannel revocation endpoint unavailable and curl lacks safe retry support url={}", origin);
    // The first run's own failure is reported, so the caller sees exit code 35.
    return body_of(url, transfer, std::move(*first));
  }
  LOG_WARN(kLogTarget, "theme catalog Schannel revocation endpoint unavailable; retrying best-effort url={}", origin);
  auto second = run_catalog_curl(url, transfer, true);
  if (!second) return std::unexpected(std::move(second.error()));
  // The second run is final: a repeated revocation failure becomes an ordinary error, not another
  // try.
  return body_of(url, transfer, std::move(*second));
}

}  // namespace morva_theme_engine
