/*
 * Removes the managed app's registration, probes its health and closes its processes by running
 * filled-in PowerShell scripts. Each operation fills a template, runs it under its own time limit
 * and reads the output in its own way: a typed report for removal, loosely read JSON for health,
 * plain text for the install folder. The health check passes its JSON to health_verdict, and falls
 * back on the closing operation when the probe times out or gives no JSON. `clock` serves the
 * PowerShell runs, `wait_clock` the closing of processes.
 */
#include "engines/win/msix/msix_ops.hpp"

#include <array>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/log_targets.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/powershell/scripts.hpp"
#include "engines/win/windows_process.hpp"

namespace morva_win_engine {

namespace json = morva::json;

// ---- removal --------------------------------------------------------------------

Expected<MsixRemoveReport, std::string> parse_remove_report(std::string_view text) {
  return parse_script_report<MsixRemoveReport>(text);
}

Expected<MsixRemoveReport, EngineError> remove_msix_package(morva::Clock& clock) {
  LOG_INFO(kSysLogTarget, "remove MSIX package package={}", kMorvaIdentityName);
  const std::string script = fill_script(scripts::msix_remove, {ps_quote(kMorvaIdentityName)});
  const auto output = run_powershell(script, ProcessLimits{std::nullopt, kRemoveLimit}, clock);
  if (!output)
    return std::unexpected(
        EngineError::install(fmt::format("run Remove-AppxPackage: {}", ps_watchdog_error(output.error()))));
  auto report = parse_remove_report(*output);
  // An unreadable answer is an error and not a refused removal, because it leaves open whether the
  // registration is gone.
  if (!report)
    return std::unexpected(EngineError::install(fmt::format("parse Remove-AppxPackage result: {}", report.error())));
  if (report->success)
    LOG_INFO(kSysLogTarget, "remove MSIX package completed package={}", kMorvaIdentityName);
  else
    LOG_ERROR(kSysLogTarget, "remove MSIX package failed package={} error={}", kMorvaIdentityName, report->message);
  return std::move(*report);
}

// ---- health check ---------------------------------------------------------------

namespace {

// A flag counts only as the JSON value true; a text only as a JSON string.
bool flag(const json::Json& answer, std::string_view key) {
  // The object check comes first so that an array, a text or a null answer reads as having no
  // members, and every flag as false.
  const json::Json* member = answer.is_object() ? json::find(answer, key) : nullptr;
  return member && member->is_boolean() && member->get<bool>();
}

std::string text_of(const json::Json& answer, std::string_view key) {
  const json::Json* member = answer.is_object() ? json::find(answer, key) : nullptr;
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The `<=` admits the last piece, and `start = comma + 1` then steps past the end to stop the
  // loop. "a, ,b" gives "a" and "b"; the blank middle piece is dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = morva::text::trim(text.substr(start, comma - start));
    if (!item.empty()) out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

// The report of a probe that reached no answer of its own.
MsixHealthReport unanswered(bool verified, std::string status, std::string reason) {
  MsixHealthReport report;
  report.verified = verified;
  report.package_registered = true;
  // Copied here and moved on the next line; the other way round would leave `status` with a
  // moved-from string.
  report.status = status;
  report.failure_kind = std::move(status);
  report.reason = std::move(reason);
  return report;
}

void close_after_failed_probe(morva::Clock& clock, morva::Clock& wait_clock) {
  // A failure here is only logged, so that it cannot displace the probe result the caller is about
  // to return.
  if (auto closed = close_msix_app_processes(kProbeCleanupGraceSecs, clock, wait_clock); !closed)
    LOG_WARN(kSysLogTarget, "best-effort MSIX process cleanup after probe failed error={}", closed.error().to_string());
}

}  // namespace

MsixHealthReport health_verdict(const json::Json& answer) {
  MsixHealthReport report;
  report.verified = true;
  // Missing or wrongly typed members read as false or empty, so `{}` ends up as "not-registered"
  // and never as healthy.
  report.package_registered = flag(answer, "packageRegistered");
  report.status_ok = flag(answer, "statusOk");
  report.aumid_resolved = flag(answer, "aumidResolved");
  report.activation_ok = flag(answer, "activationOk");
  report.status = text_of(answer, "status");
  report.missing_dependencies = comma_list(text_of(answer, "missingDependencies"));

  // The first failing check names the cause, so the order matters. An answer with a bad status and
  // missing frameworks is reported as "status-bad", though `missing_dependencies` still lists
  // them.
  if (!report.package_registered) {
    report.failure_kind = "not-registered";
    report.reason = "the package is not registered after install";
  } else if (!report.status_ok) {
    report.failure_kind = "status-bad";
    report.reason = fmt::format("package status is {}", report.status);
  } else if (!report.aumid_resolved) {
    report.failure_kind = "aumid-unresolved";
    report.reason = "could not resolve the app entry (AUMID)";
  } else if (!report.missing_dependencies.empty()) {
    report.failure_kind = "missing-dependencies";
    report.reason = fmt::format("missing framework dependencies: {}", fmt::join(report.missing_dependencies, ", "));
  } else if (report.activation_ok) {
    // The only place that sets `healthy`; every check above must have passed as well.
    report.healthy = true;
  } else {
    // The script's own kind and detail win when it gives them; the general wording stands in for
    // each one separately.
    const std::string kind = text_of(answer, "failureKind");
    const std::string detail = text_of(answer, "activationDetail");
    report.failure_kind = kind.empty() ? "activation-failed" : kind;
    report.reason = detail.empty() ? "package failed real activation / liveness check"
                                   : fmt::format("package activation failed: {}", detail);
  }
  return report;
}

MsixHealthReport msix_health_check(bool keep_running, morva::Clock& clock, morva::Clock& wait_clock) {
  LOG_INFO(kSysLogTarget, "MSIX health check start");
  // The values carry no names, so their order must match the places in the script.
  const std::string script =
      fill_script(scripts::msix_health_check, {ps_int(kActivationWindowSecs), ps_int(kLivenessWindowSecs),
                                               ps_quote(kMorvaIdentityName), ps_bool(keep_running)});
  const auto output = run_powershell(script, ProcessLimits{std::nullopt, kHealthCheckLimit}, clock);
  // A timeout is kept apart from other failures: it is returned with `verified` true, while a
  // probe that did not run or gave no JSON has `verified` false.
  if (!output && output.error().kind == PowerShellError::Kind::TimedOut) {
    LOG_INFO(kSysLogTarget, "MSIX health check result healthy=false status=timeout kind={}",
             to_string(output.error().timeout));
    // The script may have been stopped after it started the app, so what runs from the install
    // folder is closed before reporting.
    close_after_failed_probe(clock, wait_clock);
    return unanswered(true, "timeout", "health probe timed out; routed to portable fallback");
  }
  // Folds a failed run into the same path as bad JSON; the error text is not needed there, hence
  // the empty string.
  const auto answer = output ? json::parse(*output) : Expected<json::Json, std::string>(std::unexpected(""));
  if (!answer) {
    LOG_INFO(kSysLogTarget, "MSIX health check result healthy=false status=probe-failed");
    close_after_failed_probe(clock, wait_clock);
    return unanswered(false, "probe-failed", "health probe could not run; routed to portable fallback");
  }
  MsixHealthReport report = health_verdict(*answer);
  LOG_INFO(kSysLogTarget, "MSIX health check result healthy={} status={} failure_kind={}", report.healthy,
           report.status, report.failure_kind);
  return report;
}

// ---- closing the packaged app ---------------------------------------------------

Expected<void, EngineError> close_msix_app_processes(uint64_t grace_secs, morva::Clock& clock,
                                                     morva::Clock& wait_clock) {
  const std::string script = fill_script(scripts::msix_install_folder, {ps_quote(kMorvaIdentityName)});
  const auto output = run_powershell(script, ProcessLimits{std::nullopt, kInstallFolderLimit}, clock);
  if (!output) {
    LOG_WARN(kSysLogTarget, "close MSIX Morva processes: could not resolve install location error={}",
             ps_watchdog_error(output.error()));
    return {};
  }
  const std::string_view folder = morva::text::trim(*output);
  // The script's two marker words are not paths, and an empty folder would name no install at all,
  // so none of them may reach the call below.
  if (folder.empty() || folder == "no-package" || folder == "no-location") return {};
  return close_install_processes(grace_secs, std::filesystem::path(std::string(folder)), wait_clock);
}

}  // namespace morva_win_engine
