/*
 * Turns the answer of one PowerShell probe into six checks, notes and a recommendation.
 * probe_windows_capabilities runs the script and parses its output; capability_report_from_answer
 * reads the members through Answer, fills one check after another and calls decide last, because
 * the verdict depends on the finished checks and appends its own note. When there is no answer to
 * parse, failed_capability_report takes the place of the checks and goes through the same decide.
 */
#include "engines/win/fetch/capability.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/powershell/scripts.hpp"

namespace morva_win_engine {

namespace json = morva::json;
namespace text = morva::text;

namespace {

constexpr std::string_view kTarget = "morva_win_engine::capability";

constexpr std::string_view kCertificateNote = "Certificate trust is verified after the MSIX is staged.";
constexpr std::string_view kProbeFailedNote = "Could not complete Windows capability probe.";
constexpr std::string_view kConstrainedNote =
    "PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.";
constexpr std::string_view kDeploymentBrokenNote =
    "MSIX deployment is broken on this machine (the PackageManager COM class is not registered, e.g. 0x80040154); "
    "using the portable build.";
constexpr std::string_view kSideloadBlockedNote =
    "MSIX sideloading appears blocked; use the portable fallback when available.";
constexpr std::string_view kPolicyNotSetNote =
    "Sideload policy is not explicitly enabled; installation may still succeed on modern Windows and will fall back "
    "if it fails.";

// The answer's members by type: a missing member or one of another type is
// absent, which reads as false or empty.
struct Answer {
  // Borrowed: the parsed document has to outlive this reader.
  const json::Json& doc;

  bool flag(std::string_view key) const {
    const json::Json* v = doc.is_object() ? json::find(doc, key) : nullptr;
    // The text "true" or the number 1 is not a boolean and reads as false.
    return v && v->is_boolean() && v->get<bool>();
  }
  std::string str(std::string_view key) const {
    const json::Json* v = doc.is_object() ? json::find(doc, key) : nullptr;
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }
  // An integer that fits a signed 64-bit value.
  std::optional<int64_t> integer(std::string_view key) const {
    const json::Json* v = doc.is_object() ? json::find(doc, key) : nullptr;
    if (!v) return std::nullopt;
    // Unsigned values are handled first because they also count as integers: one above the signed
    // maximum must read as absent, not wrap to a negative number.
    if (v->is_number_unsigned()) {
      const uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    return std::nullopt;
  }
};

CapabilityCheck check(CapabilityState state, std::string detail) { return {state, std::move(detail)}; }

CapabilityCheck add_appx_check(const Answer& a) {
  // A missing member reads as false and so becomes Unavailable, not Unknown. An answer of "{}"
  // therefore ends in the portable fallback.
  return a.flag("addAppxPackage") ? check(CapabilityState::Available, "Add-AppxPackage command is present")
                                  : check(CapabilityState::Unavailable, "Add-AppxPackage command is not present");
}

CapabilityCheck appx_service_check(const Answer& a) {
  if (!a.flag("appxSvcExists")) return check(CapabilityState::Unavailable, "AppXSvc service is missing");
  const std::string start_type = a.str("appxSvcStartType");
  if (text::iequals_ascii(start_type, "disabled"))
    return check(CapabilityState::Unavailable, "AppXSvc service is disabled");
  // Only a missing or disabled service counts against the machine. A stopped one with start type
  // "Manual" is still Available, and its status appears only in the detail.
  return check(CapabilityState::Available,
               fmt::format("AppXSvc is {}, start type {}", a.str("appxSvcStatus"), start_type));
}

CapabilityCheck sideload_policy_check(const Answer& a) {
  const auto value = a.integer("allowAllTrustedApps");
  const std::string source = a.str("allowAllTrustedAppsSource");
  // Absent, not an integer and out of range all land here. Unknown does not block an MSIX install;
  // it only adds a note in decide.
  if (!value) return check(CapabilityState::Unknown, "AllowAllTrustedApps is not explicitly set");
  if (*value == 1) return check(CapabilityState::Available, fmt::format("AllowAllTrustedApps=1 at {}", source));
  if (*value == 0) return check(CapabilityState::Unavailable, fmt::format("AllowAllTrustedApps=0 at {}", source));
  // A value such as 2 is neither allowed nor forbidden, so it stays Unknown but is shown in the
  // detail.
  return check(CapabilityState::Unknown, fmt::format("AllowAllTrustedApps={} at {}", *value, source));
}

CapabilityCheck app_installer_check(const Answer& a) {
  if (a.flag("appInstallerInstalled"))
    return check(CapabilityState::Available, fmt::format("Desktop App Installer {}", a.str("appInstallerVersion")));
  // Not finding the package is Unknown rather than Unavailable.
  return check(CapabilityState::Unknown, "Desktop App Installer package was not detected");
}

CapabilityCheck metered_network_check(const Answer& a) {
  // This has to come before the `metered` flag: an absent flag reads as false, and an unread
  // connection would be reported as not metered.
  if (!a.flag("meteredKnown")) return check(CapabilityState::Unknown, "WinRT network cost could not be read");
  const std::string cost = a.str("networkCostType");
  // Unavailable means "metered" here. It is shown in the report, but decide does not count it as a
  // reason to avoid MSIX.
  if (a.flag("metered"))
    return check(CapabilityState::Unavailable, fmt::format("current connection is metered ({})", cost));
  return check(CapabilityState::Available, fmt::format("current connection is not metered ({})", cost));
}

CapabilityCheck msix_deployment_check(const Answer& a) {
  // Asked first for the same reason as in the metered check: an absent msixDeploymentOk reads as
  // false, and Unavailable here would force the portable copy.
  if (!a.flag("msixDeploymentKnown"))
    return check(CapabilityState::Unknown, "MSIX deployment (PackageManager) could not be probed");
  if (a.flag("msixDeploymentOk"))
    return check(CapabilityState::Available, "PackageManager (MSIX deployment runtime) activates");
  return check(CapabilityState::Unavailable, fmt::format("PackageManager (MSIX deployment runtime) cannot activate: {}",
                                                         a.str("msixDeploymentError")));
}

bool unavailable(const CapabilityCheck& c) { return c.state == CapabilityState::Unavailable; }

// The recommendation, its note and the log lines.
void decide(WindowsCapabilityReport& report) {
  // One Unavailable among these four is enough to block. Unknown never blocks, and App Installer
  // and the metered connection have no say.
  const bool blocked = unavailable(report.add_appx_package) || unavailable(report.appx_service) ||
                       unavailable(report.sideload_policy) || unavailable(report.msix_deployment);
  if (blocked) {
    report.recommendation = CapabilityRecommendation::PortableFallback;
    // Broken deployment takes precedence when several checks are Unavailable. Every other cause,
    // such as a missing cmdlet or a disabled service, gets the sideload note.
    report.notes.emplace_back(unavailable(report.msix_deployment) ? kDeploymentBrokenNote : kSideloadBlockedNote);
  } else {
    report.recommendation = CapabilityRecommendation::MsixPreferred;
    if (report.sideload_policy.state == CapabilityState::Unknown) report.notes.emplace_back(kPolicyNotSetNote);
  }

  LOG_INFO(kTarget,
           "Windows capability probe result add_appx={} appx_service={} sideload_policy={} msix_deployment={} "
           "developer_mode={} metered={}",
           to_string(report.add_appx_package.state), to_string(report.appx_service.state),
           to_string(report.sideload_policy.state), to_string(report.msix_deployment.state), "unknown",
           to_string(report.metered_network.state));
  // The note added above is the last in the list, so back() is the reason for the verdict and not
  // one of the earlier general notes.
  if (blocked)
    LOG_WARN(kTarget, "MSIX sideload blocked; recommending portable fallback reason={}",
             report.notes.empty() ? std::string("MSIX sideload blocked") : report.notes.back());
}

}  // namespace

WindowsCapabilityReport capability_report_from_answer(const json::Json& answer) {
  const Answer a{answer};
  WindowsCapabilityReport report;
  report.add_appx_package = add_appx_check(a);
  report.appx_service = appx_service_check(a);
  report.sideload_policy = sideload_policy_check(a);
  report.app_installer = app_installer_check(a);
  report.msix_deployment = msix_deployment_check(a);
  report.metered_network = metered_network_check(a);
  // General notes go in before decide, which relies on its own note being the last.
  report.notes.emplace_back(kCertificateNote);
  if (text::iequals_ascii(a.str("languageMode"), "ConstrainedLanguage")) report.notes.emplace_back(kConstrainedNote);
  decide(report);
  return report;
}

WindowsCapabilityReport failed_capability_report() {
  const CapabilityCheck unknown = check(CapabilityState::Unknown, "PowerShell capability probe failed");
  WindowsCapabilityReport report;
  report.add_appx_package = report.appx_service = report.sideload_policy = report.app_installer =
      report.msix_deployment = report.metered_network = unknown;
  report.notes.emplace_back(kProbeFailedNote);
  // With every check Unknown nothing blocks, so a failed probe still recommends MSIX, and the
  // notes are the probe failure followed by the unset policy.
  decide(report);
  return report;
}

WindowsCapabilityReport probe_windows_capabilities(morva::Clock& clock) {
  const auto output = run_powershell_json(scripts::capability_probe, clock);
  // A failed run and, below, output that is not JSON give the same report; the error itself is
  // dropped.
  if (!output) return failed_capability_report();
  const auto answer = json::parse(*output);
  if (!answer) return failed_capability_report();
  return capability_report_from_answer(*answer);
}

}  // namespace morva_win_engine
