#include "engines/win/fetch/capability.hpp"

#include <gtest/gtest.h>

#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/release_source.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

using morva::json::Json;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::PowerShellStandin;

// One-letter names keep the tables below narrow. For the network check, Available means that the
// connection is not metered.
constexpr CapabilityState A = CapabilityState::Available;
constexpr CapabilityState U = CapabilityState::Unavailable;
// Means that the answer does not settle the question, which is different from a clear no: a policy
// of 0 gives U, a policy of 2 gives K.
constexpr CapabilityState K = CapabilityState::Unknown;

// Comes first in the notes of every row of RecommendationAndNotes, whatever is recommended, but is
// absent when the probe gave no answer.
constexpr const char* kCertificateNote = "Certificate trust is verified after the MSIX is staged.";
constexpr const char* kBlockedNote = "MSIX sideloading appears blocked; use the portable fallback when available.";
// Goes with a sideload policy that is unknown, be it an unusual value such as 2 or a failed probe.
// It does not change the recommendation.
constexpr const char* kPolicyNote =
    "Sideload policy is not explicitly enabled; installation may still succeed on modern Windows and will fall back "
    "if it fails.";
constexpr const char* kPolicyPath = "HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx";

// A machine where everything works.
Json healthy_answer() { return morva::testing::capability_answer(); }

// Takes the answer by value, so the caller's document stays as it was. Each change replaces the
// whole value of a top-level key; nullptr stores a JSON null and does not remove the key.
Json with(Json answer, const Json& changes) {
  for (const auto& [key, value] : changes.items()) answer[key] = value;
  return answer;
}

TEST(CapabilityReport, AHealthyMachinePrefersMsix) {
  const auto report = capability_report_from_answer(healthy_answer());
  // The checks stand in the order of the struct's fields: cmdlet, service, policy, App Installer,
  // deployment runtime, network. All six share one type, so two swapped entries would still
  // compile.
  const WindowsCapabilityReport expected{
      {A, "Add-AppxPackage command is present"},
      {A, "AppXSvc is Running, start type Manual"},
      {A, std::string("AllowAllTrustedApps=1 at ") + kPolicyPath},
      {A, "Desktop App Installer 1.21.3482.0"},
      {A, "PackageManager (MSIX deployment runtime) activates"},
      {A, "current connection is not metered (Unrestricted)"},
      CapabilityRecommendation::MsixPreferred,
      {kCertificateNote},
  };
  EXPECT_EQ(report, expected);
  // The first 60 characters end inside the detail, at "Add-AppxPac". They are enough to pin the
  // camel-case key, its place at the front and state coming before detail.
  EXPECT_EQ(morva::json::to_json(report).dump().substr(0, 60),
            R"({"addAppxPackage":{"state":"available","detail":"Add-AppxPac)");
}

TEST(CapabilityReport, ChecksFromCannedAnswers) {
  struct Case {
    std::string name;
    Json changes;
    // A pointer to a member picks the one check a row is about, so a single loop serves all six.
    // The other checks of the report are not compared in this test.
    CapabilityCheck WindowsCapabilityReport::*check;
    CapabilityCheck expected;
  };
  // A value of the wrong JSON type counts as not given: the text "true" is no boolean, 1.0 is no
  // whole number, and 18446744073709551615 is 2^64 - 1, past the largest signed 64-bit number. For
  // the cmdlet that means unavailable, for the policy unknown. The start type is compared without
  // regard to case, and a null metered reads as not metered once the cost is known.
  const Case cases[] = {
      {"no cmdlet",
       {{"addAppxPackage", false}},
       &WindowsCapabilityReport::add_appx_package,
       {U, "Add-AppxPackage command is not present"}},
      {"cmdlet answered with another type",
       {{"addAppxPackage", "true"}},
       &WindowsCapabilityReport::add_appx_package,
       {U, "Add-AppxPackage command is not present"}},
      {"no service",
       {{"appxSvcExists", false}},
       &WindowsCapabilityReport::appx_service,
       {U, "AppXSvc service is missing"}},
      {"disabled service",
       {{"appxSvcStartType", "DISABLED"}},
       &WindowsCapabilityReport::appx_service,
       {U, "AppXSvc service is disabled"}},
      {"policy 0",
       {{"allowAllTrustedApps", 0}},
       &WindowsCapabilityReport::sideload_policy,
       {U, std::string("AllowAllTrustedApps=0 at ") + kPolicyPath}},
      {"policy 2",
       {{"allowAllTrustedApps", 2}},
       &WindowsCapabilityReport::sideload_policy,
       {K, std::string("AllowAllTrustedApps=2 at ") + kPolicyPath}},
      {"policy -1",
       {{"allowAllTrustedApps", -1}},
       &WindowsCapabilityReport::sideload_policy,
       {K, std::string("AllowAllTrustedApps=-1 at ") + kPolicyPath}},
      {"policy null",
       {{"allowAllTrustedApps", nullptr}},
       &WindowsCapabilityReport::sideload_policy,
       {K, "AllowAllTrustedApps is not explicitly set"}},
      {"policy a fraction",
       {{"allowAllTrustedApps", 1.0}},
       &WindowsCapabilityReport::sideload_policy,
       {K, "AllowAllTrustedApps is not explicitly set"}},
      {"policy past 64 bits",
       {{"allowAllTrustedApps", 18446744073709551615ull}},
       &WindowsCapabilityReport::sideload_policy,
       {K, "AllowAllTrustedApps is not explicitly set"}},
      {"no App Installer",
       {{"appInstallerInstalled", false}},
       &WindowsCapabilityReport::app_installer,
       {K, "Desktop App Installer package was not detected"}},
      {"metered",
       {{"metered", true}, {"networkCostType", "Fixed"}},
       &WindowsCapabilityReport::metered_network,
       {U, "current connection is metered (Fixed)"}},
      {"cost unknown",
       {{"meteredKnown", false}},
       &WindowsCapabilityReport::metered_network,
       {K, "WinRT network cost could not be read"}},
      {"cost known, metered null",
       {{"metered", nullptr}},
       &WindowsCapabilityReport::metered_network,
       {A, "current connection is not metered (Unrestricted)"}},
      {"package manager broken",
       {{"msixDeploymentOk", false}, {"msixDeploymentError", "Class not registered (HRESULT=0x80040154)"}},
       &WindowsCapabilityReport::msix_deployment,
       {U, "PackageManager (MSIX deployment runtime) cannot activate: Class not registered (HRESULT=0x80040154)"}},
      {"package manager not probed",
       {{"msixDeploymentKnown", false}},
       &WindowsCapabilityReport::msix_deployment,
       {K, "MSIX deployment (PackageManager) could not be probed"}},
  };
  for (const auto& c : cases) {
    // Every row starts from a fresh healthy answer, so no change carries over to the next one.
    const auto report = capability_report_from_answer(with(healthy_answer(), c.changes));
    EXPECT_EQ(report.*c.check, c.expected) << c.name;
  }
}

// The notes are compared as a whole list, so their order counts and so does a note that should be
// absent.
TEST(CapabilityReport, RecommendationAndNotes) {
  struct Case {
    std::string name;
    Json changes;
    CapabilityRecommendation recommendation;
    std::vector<std::string> notes;
  };
  const std::string broken =
      "MSIX deployment is broken on this machine (the PackageManager COM class is not registered, e.g. 0x80040154); "
      "using the portable build.";
  const std::string constrained =
      "PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.";
  // When deployment is broken and the cmdlet is missing too, only the note on deployment appears;
  // it takes the place of the blocked note. In the constrained row two checks become unknown and
  // MSIX is still preferred, since nothing was found to be unavailable. The language mode is
  // recognised there in lower case.
  const Case cases[] = {
      {"policy 0",
       {{"allowAllTrustedApps", 0}},
       CapabilityRecommendation::PortableFallback,
       {kCertificateNote, kBlockedNote}},
      {"policy unknown",
       {{"allowAllTrustedApps", 2}},
       CapabilityRecommendation::MsixPreferred,
       {kCertificateNote, kPolicyNote}},
      {"disabled service",
       {{"appxSvcStartType", "Disabled"}},
       CapabilityRecommendation::PortableFallback,
       {kCertificateNote, kBlockedNote}},
      {"package manager broken",
       {{"msixDeploymentOk", false}},
       CapabilityRecommendation::PortableFallback,
       {kCertificateNote, broken}},
      {"broken and blocked",
       {{"msixDeploymentOk", false}, {"addAppxPackage", false}},
       CapabilityRecommendation::PortableFallback,
       {kCertificateNote, broken}},
      // Neither App Installer nor the connection decides the route.
      {"metered, no App Installer",
       {{"metered", true}, {"appInstallerInstalled", false}},
       CapabilityRecommendation::MsixPreferred,
       {kCertificateNote}},
      {"constrained language",
       {{"languageMode", "constrainedlanguage"},
        {"meteredKnown", false},
        {"metered", nullptr},
        {"msixDeploymentKnown", false},
        {"msixDeploymentError", "PackageManager probe skipped in ConstrainedLanguage"}},
       CapabilityRecommendation::MsixPreferred,
       {kCertificateNote, constrained}},
  };
  for (const auto& c : cases) {
    const auto report = capability_report_from_answer(with(healthy_answer(), c.changes));
    EXPECT_EQ(report.recommendation, c.recommendation) << c.name;
    EXPECT_EQ(report.notes, c.notes) << c.name;
  }

  // A document that is no object: every key absent.
  const auto empty = capability_report_from_answer(Json::array());
  // A missing cmdlet or service key reads as a no, not as unknown, and the portable build follows.
  // This differs from a probe that gave no JSON at all, which leaves each check unknown and
  // prefers MSIX.
  EXPECT_EQ(empty.add_appx_package.state, U);
  EXPECT_EQ(empty.appx_service.state, U);
  EXPECT_EQ(empty.recommendation, CapabilityRecommendation::PortableFallback);
}

class ProbeCapabilities : public ::testing::Test {
 protected:
  IsolatedHome home;
  PowerShellStandin powershell{home.root() / "powershell"};
};

TEST_F(ProbeCapabilities, RunsTheProbeAndLogsTheResult) {
  // Only the policy differs from a healthy machine, so the fallback and the blocked note can come
  // from nothing else.
  powershell.answer("capability-probe", Json{{"stdout", with(healthy_answer(), {{"allowAllTrustedApps", 0}}).dump()}});
  LogCapture log;
  const auto report = probe_windows_capabilities();
  EXPECT_EQ(report.recommendation, CapabilityRecommendation::PortableFallback);
  // The line also carries developer_mode, for which the report has no check, and it leaves out App
  // Installer. Here metered=available again means not metered.
  EXPECT_TRUE(
      log.contains("Windows capability probe result add_appx=available appx_service=available "
                   "sideload_policy=unavailable msix_deployment=available developer_mode=unknown "
                   "metered=available"));
  EXPECT_TRUE(
      log.contains(std::string("MSIX sideload blocked; recommending portable fallback reason=") + kBlockedNote));
  ASSERT_EQ(powershell.received().size(), 1u);
  EXPECT_EQ(powershell.received()[0].script, "capability-probe");
}

// Three ways to get no answer must lead to the same report: an exit code other than 0, output that
// is not JSON, and a PowerShell that cannot be started.
TEST_F(ProbeCapabilities, AProbeWithoutAnAnswerLeavesEverythingUnknown) {
  const CapabilityCheck failed{K, "PowerShell capability probe failed"};
  const WindowsCapabilityReport expected{failed,
                                         failed,
                                         failed,
                                         failed,
                                         failed,
                                         failed,
                                         CapabilityRecommendation::MsixPreferred,
                                         {"Could not complete Windows capability probe.", kPolicyNote}};
  powershell.answer("capability-probe", std::vector<Json>{Json{{"exitCode", 1}, {"stderr", "boom"}},
                                                          Json{{"stdout", "WARNING: not json"}}});
  EXPECT_EQ(probe_windows_capabilities(), expected);
  EXPECT_EQ(probe_windows_capabilities(), expected);
  home.env().unset("MORVA_POWERSHELL");
  EXPECT_EQ(probe_windows_capabilities(), expected);
}

}  // namespace
}  // namespace morva_win_engine
