#pragma once
// What the machine allows: one PowerShell probe of the Add-AppxPackage
// cmdlet, the AppX deployment service, the sideload policy, App Installer,
// the connection's cost and the WinRT package manager, turned into six
// checks and a recommendation between an MSIX sideload and the portable
// copy. The probe never fails: a run that gives no answer makes every check
// unknown.
#include <string_view>

#include "base/json.hpp"
#include "engines/common/process.hpp"
#include "engines/win/reports.hpp"

namespace morva_win_engine {

using InstallRecommendation = CapabilityRecommendation;

WindowsCapabilityReport probe_windows_capabilities(morva::Clock& clock = morva::system_clock());

// The report from the probe's answer (a parsed JSON document; anything but
// an object reads as if every key were absent), with notes and verdict.
WindowsCapabilityReport capability_report_from_answer(const morva::json::Json& answer);
// The report when the probe gave no answer.
WindowsCapabilityReport failed_capability_report();

}  // namespace morva_win_engine
