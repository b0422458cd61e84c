/*
 * Runs the system's curl as a child process and returns what it wrote to standard output as text.
 * The URL is checked first; then one attempt runs without --ssl-no-revoke, and only a Schannel
 * revocation failure leads to a second attempt with it. The output of the last attempt then passes
 * three checks whose order matters: size, exit code, UTF-8 validity. An attempt that yields no
 * output at all is returned to the caller at once and skips those checks.
 */
#include "engines/win/fetch/text_fetch.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/log_targets.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace {

// One curl run; the process output whatever curl's exit code.
Expected<ProcessOutput, EngineError> fetch_text_attempt(std::string_view url, const NetworkProxy& proxy, bool no_revoke,
                                                        morva::Clock& clock) {
  Command command;
  command.program = curl_exe_path();
  command.creation_flags = kCreateNoWindow;
  command.args = text_fetch_args(proxy, no_revoke, url);

  ProcessLimits limits;
  limits.total_deadline = kTextFetchDeadline;
  // curl does not apply --max-filesize to a body of unknown length; the
  // runner stops reading (and ends curl) one byte past the limit.
  limits.max_capture = kMaxTextResponseBytes;
  auto output = run_with_watchdog(command, limits, nullptr, clock);
  if (!output) return std::unexpected(EngineError::io(fmt::format("curl: {}", output.error().to_string())));
  return std::move(*output);
}

// Logs the error and wraps it in one step, so a caller can return the result directly. The exit
// code stays empty for failures that curl itself did not report, such as a refused URL or an
// oversized response.
std::unexpected<EngineError> logged_failure(std::string_view host, std::string message,
                                            std::optional<int32_t> curl_exit_code = std::nullopt) {
  EngineError error = EngineError::curl(std::move(message), curl_exit_code);
  LOG_WARN(kSysLogTarget, "fetch Windows text failed source={} error={}", host, error.to_string());
  return std::unexpected(std::move(error));
}

}  // namespace

Expected<std::string, EngineError> fetch_windows_text(std::string_view url, const NetworkProxy& proxy,
                                                      morva::Clock& clock) {
  // Taken before the URL check because the refusal message names it too.
  const std::string host = url_host(url);
  if (!is_fetchable_url(url))
    return logged_failure(host, fmt::format("text URL is not an absolute http or https address source={}", host));
  LOG_DEBUG(kSysLogTarget, "fetch Windows text source={}", host);

  auto output = fetch_text_attempt(url, proxy, false, clock);
  if (!output) return std::unexpected(std::move(output.error()));
  // A run stopped at the size limit is not retried: its status comes from being ended, not from a
  // revocation check. The second output replaces the first whole, so the checks below look at one
  // run only. Each attempt has its own deadline of 75 s, so a retried fetch can take up to about
  // 150 s.
  if (output->status != 0 && !output->limit_exceeded &&
      is_schannel_revocation_error(static_cast<int32_t>(output->status), lossy_utf8(output->std_err))) {
    LOG_WARN(kSysLogTarget, "Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source={}",
             host);
    output = fetch_text_attempt(url, proxy, true, clock);
    if (!output) return std::unexpected(std::move(output.error()));
  }

  // Checked before the exit code: past the limit the runner ended curl.
  if (output->limit_exceeded || output->std_out.size() > kMaxTextResponseBytes)
    return logged_failure(host, fmt::format("text response exceeded {} bytes", kMaxTextResponseBytes));
  if (output->status != 0) {
    const CurlFailure failure =
        CurlFailure::non_zero_exit(static_cast<int32_t>(output->status), lossy_utf8(output->std_err));
    return logged_failure(host, describe_curl_failure(failure, url), failure.reported_exit_code());
  }

  // Checked last, so that a failed transfer with a broken body is reported with curl's reason and
  // not as an encoding error.
  if (auto bad = describe_utf8_error(output->std_out)) return std::unexpected(EngineError::io(std::move(*bad)));
  LOG_DEBUG(kSysLogTarget, "fetch Windows text completed source={} bytes={}", host, output->std_out.size());
  return std::move(output->std_out);
}

}  // namespace morva_win_engine
