/*
 * Downloads a package with curl into a partial file beside the destination and renames it into
 * place once curl succeeds. download() takes the single claim, decides whether to resume, and
 * makes one attempt or, after a failed resume, a second from byte 0; an attempt is up to three
 * curl runs. The partial file's size drives the progress reports, the stall check and the byte
 * limit. Pause and cancel only set atomic flags: the interrupt flag stops the run, then download()
 * reads the discard flag to keep or delete the partial file.
 */
#include "engines/win/fetch/download.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "engines/common/curl.hpp"
#include "engines/common/sha256.hpp"
#include "platform/fs.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace fs = std::filesystem;
namespace text = morva::text;

namespace {

constexpr std::string_view kTarget = "morva_win_engine::download";

const std::vector<std::string> kProxyEnvVars = {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"};

// Names the variables but not their values, since a proxy address can hold a password and this
// text ends up in error messages.
std::string proxy_environment_note() {
  const auto present = collect_set_proxy_env_vars(kProxyEnvVars);
  if (present.empty())
    return "no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically";
  return fmt::format("curl proxy environment variables set: {}", fmt::join(present, ", "));
}

uint64_t partial_file_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A file that does not exist yet, or cannot be read, counts as 0 bytes: no progress so far, and
  // nothing to resume.
  return ec ? 0 : static_cast<uint64_t>(size);
}

std::string error_code_text(const std::error_code& ec) { return morva::os_error_text(ec.value()); }

// One download's description, fixed for all of its curl runs.
struct CurlRunRequest {
  std::string url;
  std::string host;
  // The partial file. curl gets its exact bytes, so that it writes the very
  // file that the progress probe watches and the download publishes.
  fs::path output;
  // Limits the whole file, not one run: bytes kept from an earlier download count as well.
  uint64_t max_bytes = 0;
  // The proxy and the progress sink are borrowed from the caller of download(), which waits until
  // all runs are over.
  const NetworkProxy& proxy;
  const ProgressSink& progress;
  // The one field that changes between attempts: download() clears it before starting afresh.
  bool resume = false;
  // The downloader's interrupt flag, which stops the run.
  const std::atomic<bool>* interrupt = nullptr;
};

// How curl keeps its progress meter quiet: --no-progress-meter, or "-sS" for
// a curl that lacks it.
enum class QuietMeter { NoProgressMeter, Silent };
// Whether Schannel checks certificate revocation ("--ssl-no-revoke" when not).
enum class Revocation { Checked, Unchecked };

std::vector<std::string> curl_download_args(const CurlRunRequest& request, QuietMeter meter, Revocation revocation) {
  std::vector<std::string> args = curl_proxy_args(request.proxy, revocation == Revocation::Unchecked);
  // -f turns an HTTP error status into a failing exit, so an error page is not taken for the
  // package; -L follows redirects, and the two protocol options hold the first address and every
  // redirect to https.
  args.insert(args.end(), {"-fL", "--proto", "=https", "--proto-redir", "=https"});
  args.push_back(meter == QuietMeter::Silent ? "-sS" : "--no-progress-meter");
  args.insert(args.end(),
              {"--connect-timeout", "20", "--max-filesize", std::to_string(request.max_bytes), "--retry", "2"});
  // "-C -" lets curl take the offset from the size of the output file, so the partial file must
  // not be touched between the size check and this run.
  if (request.resume) args.insert(args.end(), {"-C", "-"});
  // "--" ends curl's options: whatever the address holds, it is read as one.
  args.insert(args.end(), {"-o", request.output.string(), "--", request.url});
  return args;
}

// The size limit, enforced here as well: curl does not apply --max-filesize
// to a body of unknown length.
CurlFailure file_too_large(const CurlRunRequest& request, uint64_t downloaded) {
  LOG_WARN(kTarget, "Windows download exceeded max_bytes source={} downloaded={} max_bytes={}", request.host,
           downloaded, request.max_bytes);
  // Shaped like curl's own exit for an oversized file, so callers see the same exit code whether
  // curl or the watchdog noticed it.
  return CurlFailure::non_zero_exit(
      kCurlFileTooLarge,
      fmt::format("Maximum file size exceeded: the file passed {} bytes and the download was stopped",
                  request.max_bytes));
}

// One curl run.
Expected<void, CurlFailure> run_curl_download(const CurlRunRequest& request, QuietMeter meter, Revocation revocation,
                                              morva::Clock& clock) {
  Command command;
  command.program = curl_exe_path();
  command.args = curl_download_args(request, meter, revocation);
  command.creation_flags = kCreateNoWindow;

  // The two time limits are separate: a download that keeps moving can still end at the total
  // deadline, and a silent one ends at the stall timeout long before it if that is shorter.
  ProcessLimits limits;
  limits.stall_timeout = kDownloadStallTimeout;
  limits.total_deadline = kDownloadTotalDeadline;
  limits.max_progress = request.max_bytes;
  const fs::path& partial = request.output;
  // The probe returns the size of the file on disk, so after a resume at 5,000,000 bytes progress
  // starts from there and not from 0.
  const auto output = run_with_progress_watchdog(
      command, limits, request.interrupt, [&partial] { return partial_file_size(partial); }, request.progress, clock);

  if (!output) {
    const ProcessError& error = output.error();
    const uint64_t downloaded = partial_file_size(partial);
    // Timeouts and a cancel get their own results; the remaining kinds leave the switch for the
    // general "curl: ..." text below.
    switch (error.kind) {
      case ProcessError::Kind::Timeout:
        if (error.timeout == TimeoutKind::Total) {
          LOG_WARN(kTarget, "Windows download exceeded total deadline source={} downloaded={}", request.host,
                   downloaded);
          return std::unexpected(CurlFailure::failed(
              fmt::format("curl download exceeded total deadline source={} downloaded={}", request.host, downloaded)));
        }
        LOG_WARN(kTarget, "Windows download stalled source={} downloaded={}", request.host, downloaded);
        return std::unexpected(CurlFailure::failed(
            fmt::format("curl download stalled (no progress) source={} downloaded={}", request.host, downloaded)));
      case ProcessError::Kind::Cancelled:
        LOG_INFO(kTarget, "Windows download cancelled source={} downloaded={}", request.host, downloaded);
        // Kept apart from other failures because download() must not answer a pause or cancel with
        // a fresh attempt.
        return std::unexpected(CurlFailure::cancelled());
      case ProcessError::Kind::Spawn:
      case ProcessError::Kind::Wait:
      case ProcessError::Kind::Input: break;
    }
    return std::unexpected(CurlFailure::failed(fmt::format("curl: {}", error.to_string())));
  }

  // Looked at before the exit status, so the caller learns of the limit and not of whatever status
  // the stopped process left.
  if (output->limit_exceeded) return std::unexpected(file_too_large(request, partial_file_size(partial)));
  if (output->status != 0)
    return std::unexpected(
        CurlFailure::non_zero_exit(static_cast<int32_t>(output->status), lossy_utf8(output->std_err)));

  const uint64_t size = partial_file_size(partial);
  // curl finished before a watch pass saw the file pass the limit.
  if (size > request.max_bytes) return std::unexpected(file_too_large(request, size));
  // A last report with the final size, since the file may have grown after the last probe. The
  // sink may be empty.
  if (request.progress) request.progress(size);
  LOG_INFO(kTarget, "Windows curl download completed source={} bytes={}", request.host, size);
  return {};
}

// At most one more run, with --ssl-no-revoke, when Schannel could not reach
// the revocation server.
Expected<void, CurlFailure> run_curl_with_revocation_retry(CurlFailure failure, const CurlRunRequest& request,
                                                           QuietMeter meter, morva::Clock& clock) {
  // Any other failure goes back unchanged, including a cancel, so it does not lead to another run.
  if (failure.kind != CurlFailure::Kind::NonZeroExit ||
      !is_schannel_revocation_error(failure.exit_code, failure.stderr_text))
    return std::unexpected(std::move(failure));
  LOG_WARN(kTarget, "Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source={}",
           request.host);
  // Keeps the meter option that this curl has already accepted. The result is final, whatever it
  // is.
  return run_curl_download(request, meter, Revocation::Unchecked, clock);
}

bool lacks_no_progress_meter(const CurlFailure& failure) {
  // Exit code 2 alone is not enough, as curl uses it for other start-up failures too; the error
  // text must also name the option and call it unknown.
  if (failure.kind != CurlFailure::Kind::NonZeroExit || failure.exit_code != 2) return false;
  const std::string_view err = failure.stderr_text;
  return text::contains(err, "--no-progress-meter") &&
         (text::contains(err, "is unknown") || text::contains(err, "unknown option"));
}

// One attempt: the plain run, then "-sS" for a curl without
// --no-progress-meter, then --ssl-no-revoke after a revocation failure.
Expected<void, CurlFailure> run_curl_with_progress_fallback(const CurlRunRequest& request, morva::Clock& clock) {
  // The worst case is three runs: the option is unknown, the quiet run fails on revocation, and
  // the unchecked run follows. A revocation failure on the first run skips the quiet step.
  auto first = run_curl_download(request, QuietMeter::NoProgressMeter, Revocation::Checked, clock);
  if (first) return {};
  if (lacks_no_progress_meter(first.error())) {
    LOG_WARN(kTarget, "Windows curl does not support --no-progress-meter; retrying with -sS source={}", request.host);
    auto quiet = run_curl_download(request, QuietMeter::Silent, Revocation::Checked, clock);
    if (quiet) return {};
    return run_curl_with_revocation_retry(std::move(quiet.error()), request, QuietMeter::Silent, clock);
  }
  return run_curl_with_revocation_retry(std::move(first.error()), request, QuietMeter::NoProgressMeter, clock);
}

Expected<void, EngineError> publish(const fs::path& partial, const fs::path& dest, std::string_view host) {
  std::error_code ec;
  // Does not follow links, so a link whose target is gone is still found, and the removal below
  // takes the link and not its target.
  if (morva::platform::exists(dest, morva::platform::Links::NoFollow)) {
    fs::remove(dest, ec);
    if (ec) return std::unexpected(EngineError::io(fmt::format("remove previous download: {}", error_code_text(ec))));
  }
  // If this fails, the partial file stays where it is and a later download to the same destination
  // can continue it.
  fs::rename(partial, dest, ec);
  if (ec) return std::unexpected(EngineError::io(fmt::format("publish download: {}", error_code_text(ec))));
  LOG_INFO(kTarget, "Windows download finished source={} bytes={}", host, partial_file_size(dest));
  return {};
}

// Releases the claim on every way out: the flags first, ACTIVE last.
struct DownloadClaim {
  std::atomic<bool>& interrupt;
  std::atomic<bool>& discard_partial;
  std::atomic<bool>& active;
  ~DownloadClaim() {
    // ACTIVE must go last: once it is false another download may start, and clearing the flags
    // after that could erase a pause or cancel meant for the new one.
    interrupt.store(false);
    discard_partial.store(false);
    active.store(false);
  }
};

// The name of the destination as the partial file uses it.
std::string download_name(const fs::path& dest) {
  const std::string name = dest.filename().string();
  // A destination that ends in a separator has no file name, so its partial file is
  // "download.part".
  return name.empty() || !text::is_valid_utf8(name) ? "download" : name;
}

void discard_partial(const fs::path& partial) {
  std::error_code ec;
  fs::remove(partial, ec);  // best effort
}

}  // namespace

// ---- shared curl rules ---------------------------------------------------------

bool is_schannel_revocation_error(int32_t exit_code, std::string_view stderr_text) {
  if (exit_code != 35) return false;
  const std::string lower = text::ascii_lower(stderr_text);
  // The symbolic name is searched in the original text because the lowered copy no longer holds
  // its capitals; the numeric form is searched in the lowered copy so that "0X" matches too.
  return text::contains(lower, "schannel") &&
         (text::contains(stderr_text, "CRYPT_E_REVOCATION_OFFLINE") || text::contains(lower, "0x80092013"));
}

std::vector<std::string> collect_set_proxy_env_vars(const std::vector<std::string>& names) {
  std::vector<std::string> present;
  for (const auto& name : names)
    if (std::getenv(name.c_str())) present.push_back(name);
  return present;
}

std::string describe_curl_failure(const CurlFailure& failure, std::string_view url) {
  switch (failure.kind) {
    case CurlFailure::Kind::Cancelled: return "download cancelled";
    case CurlFailure::Kind::Failed: return failure.message;
    case CurlFailure::Kind::NonZeroExit: break;
  }
  // Only the host of the address is shown, so a path or query does not reach the message.
  std::string message = fmt::format("curl failed for host={} exit={}: stderr='{}'", url_host(url), failure.exit_code,
                                    text::trim(failure.stderr_text));
  // The proxy note is added only for exit codes that point to the network, where a missing proxy
  // setting is a likely cause.
  if (morva::curl::is_network_exit_code(failure.exit_code)) message += "; " + proxy_environment_note();
  return message;
}

// ---- the download --------------------------------------------------------------

namespace detail {

// "stage/App.msix" gives "stage/App.msix.part". The same folder lets publish() finish with a
// rename, and the fixed name lets a later call find the file and resume.
fs::path partial_path_for(const fs::path& dest) { return dest.parent_path() / (download_name(dest) + ".part"); }

}  // namespace detail

// Three separate loads, so the values need not belong to one moment while a download is starting
// or ending.
detail::DownloadFlags Downloader::flags() const { return {active_.load(), discard_partial_.load(), interrupt_.load()}; }

Expected<void, EngineError> Downloader::download(std::string_view url, const fs::path& dest, uint64_t max_bytes,
                                                 const ProgressSink& progress, const NetworkProxy& proxy,
                                                 morva::Clock& clock) {
  const std::string host = url_host(url);
  // Checked before the claim is taken, so a bad address fails the same way whether or not a
  // download is active.
  if (!is_fetchable_url(url))
    return std::unexpected(
        EngineError::io(fmt::format("download URL is not an absolute http or https address source={}", host)));

  bool idle = false;
  // Compares and sets in one step, so of two callers at once only one goes on; the other fails at
  // once and does not wait.
  if (!active_.compare_exchange_strong(idle, true))
    return std::unexpected(EngineError::io("another Windows package download is already active"));
  // Must come after the exchange succeeds: a refused caller that held this object would release
  // the running download's claim on its way out.
  const DownloadClaim claim{interrupt_, discard_partial_, active_};
  // A pause or cancel that saw the previous download as active may have set its flags after that
  // claim cleared them; left alone, they would stop this download.
  interrupt_.store(false);
  discard_partial_.store(false);

  if (const fs::path folder = dest.parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(EngineError::io(fmt::format("create staging dir: {}", error_code_text(ec))));
  }

  const fs::path partial = detail::partial_path_for(dest);
  // Any bytes in the partial file make this a resume; whether they belong to this address is not
  // checked here.
  CurlRunRequest request{std::string(url), host, partial, max_bytes, proxy, progress, partial_file_size(partial) > 0,
                         &interrupt_};
  LOG_INFO(kTarget, "Windows download start source={} dest={} resume={} max_bytes={}", host, download_name(dest),
           request.resume, max_bytes);

  // Pause and cancel end in the same error text; the only difference is whether the partial file
  // survives.
  const auto cancelled = [&] {
    if (discard_partial_.load()) discard_partial(partial);
    return std::unexpected(EngineError::io("download cancelled"));
  };

  auto attempt = run_curl_with_progress_fallback(request, clock);
  if (attempt) return publish(partial, dest, host);
  if (attempt.error().kind == CurlFailure::Kind::Cancelled) return cancelled();
  // Kept as text now, because a failed second attempt reports both causes.
  const std::string first_error = describe_curl_failure(attempt.error(), url);
  // A download that began at byte 0 gets no second attempt. Its partial file stays, so the next
  // call becomes a resume.
  if (!request.resume) return std::unexpected(EngineError::curl(first_error, attempt.error().reported_exit_code()));

  // The partial file could not be continued: start again from byte 0.
  discard_partial(partial);
  LOG_WARN(kTarget, "Windows resume failed; retrying fresh source={} first_err={}", host, first_error);
  // Without this curl would get "-C -" again instead of a plain download.
  request.resume = false;
  auto fresh = run_curl_with_progress_fallback(request, clock);
  if (fresh) return publish(partial, dest, host);
  if (fresh.error().kind == CurlFailure::Kind::Cancelled) return cancelled();
  // The message holds both failures, but the exit code is that of the fresh attempt.
  return std::unexpected(EngineError::curl(fmt::format("resume failed ({}); fresh download failed ({})", first_error,
                                                       describe_curl_failure(fresh.error(), url)),
                                           fresh.error().reported_exit_code()));
}

bool Downloader::pause_active_download() {
  if (!active_.load()) return false;
  // Set before the interrupt flag, because download() reads it once the run has stopped. A pause
  // that follows a cancel in time therefore keeps the partial file.
  discard_partial_.store(false);
  interrupt_.store(true);
  // True means the stop was requested, not that it has happened; a download already being
  // published still finishes.
  return true;
}

bool Downloader::cancel_active_download() {
  if (!active_.load()) return false;
  // In the same order as in the pause: with the interrupt first, the run could stop and keep the
  // partial file before this flag was set.
  discard_partial_.store(true);
  interrupt_.store(true);
  return true;
}

// ---- SHA-256 -------------------------------------------------------------------

Expected<std::string, EngineError> sha256_file(const fs::path& path) {
  // The namespace is written out to reach the shared function, as the plain name would also find
  // this one.
  auto digest = morva_engine::sha256_file(path);
  if (!digest) return std::unexpected(EngineError::io(std::move(digest.error().text)));
  // Logs only the first 12 of the digest's 64 digits; the caller gets all of them and does the
  // comparison.
  LOG_INFO(kTarget, "SHA256 calculation completed sha256_prefix={}", digest->substr(0, 12));
  return std::move(*digest);
}

}  // namespace morva_win_engine
