#include "engines/win/msix/msix_ops.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::PowerShellStandin;

class MsixOps : public ::testing::Test {
 protected:
  IsolatedHome home;
  PowerShellStandin standin{home.root() / "ps"};
  FakeClock wait_clock{{.sleep_yield = 1ms}};

  std::vector<std::string> scripts_run() const {
    std::vector<std::string> out;
    for (const auto& run : standin.received()) out.push_back(run.script);
    return out;
  }
};

// ---- removal --------------------------------------------------------------------

TEST(RemoveReport, Reading) {
  // A row with `report` expects that value; a row without it expects a failure whose text contains
  // `error`.
  struct Case {
    std::string text;
    std::optional<MsixRemoveReport> report;
    std::string error;
  };
  // The reader accepts surrounding blanks, skips unknown keys such as `extra`, and lets rawError
  // and notes be left out. It also takes an array with the fields by position: success, message,
  // rawError, notes. A missing success or message, a repeated key or a value of the wrong type
  // fails the whole text; "yes" is not taken as true.
  const Case cases[] = {
      {R"({"success":true,"message":"MSIX package was not installed","rawError":null,"notes":[]})",
       MsixRemoveReport{true, "MSIX package was not installed", std::nullopt, {}}, ""},
      {R"( {"success":true,"message":"Remove-AppxPackage succeeded","extra":{"a":1}} )",
       MsixRemoveReport{true, "Remove-AppxPackage succeeded", std::nullopt, {}}, ""},
      {R"({"success":false,"message":"Access denied","rawError":"Remove-AppxPackage : Access denied","notes":["a","b"]})",
       MsixRemoveReport{false, "Access denied", "Remove-AppxPackage : Access denied", {"a", "b"}}, ""},
      {R"([true,"Remove-AppxPackage succeeded",null,["n"]])",
       MsixRemoveReport{true, "Remove-AppxPackage succeeded", std::nullopt, {"n"}}, ""},
      {R"({"message":"x"})", std::nullopt, "missing field `success`"},
      {R"({"success":true})", std::nullopt, "missing field `message`"},
      {R"({"success":true,"message":"a","message":"b"})", std::nullopt, "duplicate field `message`"},
      {R"({"success":"yes","message":"a"})", std::nullopt, "invalid type"},
      {R"({"success":true,"message":"a","notes":"one"})", std::nullopt, "invalid type"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_remove_report(c.text);
    if (c.report) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, *c.report);
    } else {
      // Calling error() on a result that holds a value is undefined behaviour, so this has to end
      // the test first.
      ASSERT_FALSE(read.has_value());
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  // Writing is stricter than reading: the four keys appear in this order, with null for an absent
  // rawError.
  EXPECT_EQ(morva::json::compact(morva::json::to_json(MsixRemoveReport{true, "m", std::nullopt, {"n"}})),
            R"({"success":true,"message":"m","rawError":null,"notes":["n"]})");
}

TEST_F(MsixOps, RemovalReportsAndErrors) {
  LogCapture logs;
  // One answer for each of the four calls below, used in order; adding or moving a call shifts the
  // answers of those after it.
  standin.answer("msix-remove",
                 Json::array({Json{{"stdout", R"({"success":true,"message":"MSIX package was not installed",)"
                                              R"("rawError":null,"notes":["Could not query all-user MSIX )"
                                              R"(registrations: Access is denied."]})"}},
                              Json{{"stdout", R"({"success":false,"message":"Deployment failed","rawError":"r"})"}},
                              Json{{"stdout", "not json"}}, Json{{"exitCode", 1}, {"stderr", "no Appx module"}}}));

  // A package that was not there counts as removed, and the failed all-user query is passed on as
  // a note.
  const auto absent = remove_msix_package();
  ASSERT_TRUE(absent.has_value()) << absent.error().to_string();
  EXPECT_TRUE(absent->success);
  EXPECT_EQ(absent->notes, std::vector<std::string>{"Could not query all-user MSIX registrations: Access is denied."});
  EXPECT_TRUE(logs.contains("remove MSIX package completed package=Tavren.Morva"));

  // A refused removal is still a value, with success false. Errors are for runs that yield no
  // readable report, as in the two calls after this one.
  const auto refused = remove_msix_package();
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->success);
  EXPECT_TRUE(logs.contains("remove MSIX package failed package=Tavren.Morva error=Deployment failed"));

  const auto unreadable = remove_msix_package();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().to_string().starts_with("install error: parse Remove-AppxPackage result: "));

  const auto failed = remove_msix_package();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "install error: run Remove-AppxPackage: powershell failed: no Appx module");

  const auto runs = standin.received();
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(runs[0].text.find("\n$identityName = 'Tavren.Morva'\n"), std::string::npos);
}

TEST_F(MsixOps, RemovalTimeout) {
  const fs::path running = standin.folder() / "running";
  standin.answer("msix-remove", Json{{"createFiles", {{running.string(), ""}}}, {"sleepMs", 20'000}});
  FakeClock clock({.pass_step = 100s, .hold = [&] { return !fs::exists(running); }});
  const auto result = remove_msix_package(clock);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "install error: run Remove-AppxPackage: powershell: process exceeded total deadline");
}

// ---- health check ---------------------------------------------------------------

Json answer(bool registered, bool status_ok, std::string status, bool aumid, std::string missing, bool activation,
            std::string kind = "", std::string detail = "") {
  return Json{{"packageRegistered", registered},
              {"statusOk", status_ok},
              {"status", std::move(status)},
              {"aumidResolved", aumid},
              {"missingDependencies", std::move(missing)},
              {"activationOk", activation},
              {"failureKind", std::move(kind)},
              {"activationDetail", std::move(detail)}};
}

TEST(HealthVerdict, FromCannedAnswers) {
  struct Case {
    std::string name;
    Json answer;
    bool healthy;
    std::string kind;
    std::string reason;
    std::vector<std::string> missing = {};
  };
  // Registration is checked before status, app entry and activation, so the not-registered row
  // reports that although its other flags are false too. Status, app entry and missing
  // dependencies each go before activation. Missing dependencies are split at commas, trimmed and
  // joined again: `, ,A not installed,` yields one entry. A flag has to be JSON true; "true" and 1
  // count as false. A text of another type counts as absent, which here gives activation-failed
  // and the general reason.
  const Case cases[] = {
      {"healthy", answer(true, true, "Ok", true, "", true), true, "", ""},
      {"not registered", answer(false, false, "not-registered", false, "", false, "not-registered"), false,
       "not-registered", "the package is not registered after install"},
      {"bad status", answer(true, false, "Modified, NeedsRemediation", true, "", false), false, "status-bad",
       "package status is Modified, NeedsRemediation"},
      {"no app entry", answer(true, true, "", false, "", false), false, "aumid-unresolved",
       "could not resolve the app entry (AUMID)"},
      {"two missing dependencies",
       answer(true, true, "Ok", true, " Microsoft.VCLibs.140.00 not installed ,  X architecture arm64 not installed",
              false),
       false,
       "missing-dependencies",
       "missing framework dependencies: Microsoft.VCLibs.140.00 not installed, X architecture arm64 not installed",
       {"Microsoft.VCLibs.140.00 not installed", "X architecture arm64 not installed"}},
      {"comma list with empty pieces",
       answer(true, true, "Ok", true, ", ,A not installed,", false),
       false,
       "missing-dependencies",
       "missing framework dependencies: A not installed",
       {"A not installed"}},
      {"immediate exit",
       answer(true, true, "Ok", true, "", false, "immediate-exit",
              "package process started then exited during the liveness window"),
       false, "immediate-exit",
       "package activation failed: package process started then exited during the liveness window"},
      {"no kind, no detail", answer(true, true, "Ok", true, "", false), false, "activation-failed",
       "package failed real activation / liveness check"},
      {"policy", answer(true, true, "Ok", true, "", false, "policy", "0x80070005 Access is denied"), false, "policy",
       "package activation failed: 0x80070005 Access is denied"},
      {"non-object answer", Json::array({true, true, true}), false, "not-registered",
       "the package is not registered after install"},
      {"flags that are not true", Json{{"packageRegistered", "true"}, {"statusOk", 1}}, false, "not-registered",
       "the package is not registered after install"},
      {"texts that are not strings",
       Json{{"packageRegistered", true},
            {"statusOk", true},
            {"aumidResolved", true},
            {"missingDependencies", 3},
            {"activationOk", false},
            {"failureKind", false},
            {"activationDetail", nullptr}},
       false, "activation-failed", "package failed real activation / liveness check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MsixHealthReport report = health_verdict(c.answer);
    EXPECT_EQ(report.healthy, c.healthy);
    // `verified` says that the probe gave an answer, not that the package is well, so the
    // unhealthy rows have it too.
    EXPECT_TRUE(report.verified);
    EXPECT_EQ(report.failure_kind, c.kind);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_EQ(report.missing_dependencies, c.missing);
  }
}

TEST_F(MsixOps, HealthCheckRunsTheScriptAndReadsItsAnswer) {
  LogCapture logs;
  standin.answer("msix-health-check", Json{{"stdout", morva::json::compact(answer(true, true, "Ok", true, "", true))}});
  const MsixHealthReport report = msix_health_check(true, morva::system_clock(), wait_clock);
  EXPECT_TRUE(report.healthy);
  // The script gives missingDependencies as one comma-separated text; the report writes it as an
  // array.
  EXPECT_EQ(morva::json::compact(morva::json::to_json(report)),
            R"({"healthy":true,"verified":true,"packageRegistered":true,"status":"Ok","statusOk":true,)"
            R"("aumidResolved":true,"missingDependencies":[],"activationOk":true,"failureKind":"","reason":""})");
  EXPECT_TRUE(logs.contains("MSIX health check result healthy=true status=Ok failure_kind="));
  const auto runs = standin.received();
  // A healthy result ends after one script: no lookup of the install folder follows, as it does
  // after a failed probe.
  ASSERT_EQ(runs.size(), 1u);
  // The first argument of the call arrives as $keepRunning. Line breaks on both sides make each
  // entry match a whole line.
  for (const char* line : {"\n$activationWindowSecs = 30\n", "\n$livenessWindowSecs = 3\n",
                           "\n$identityName = 'Tavren.Morva'\n", "\n$keepRunning = $true\n"})
    EXPECT_NE(runs[0].text.find(line), std::string::npos) << line;
}

TEST_F(MsixOps, HealthCheckProbeFailures) {
  struct Case {
    std::string name;
    Json answer;
    bool verified;
    std::string status;
    std::string reason;
  };
  const Case cases[] = {
      {"empty answer", Json{{"stdout", ""}}, false, "probe-failed",
       "health probe could not run; routed to portable fallback"},
      {"not JSON", Json{{"stdout", "Get-AppxPackage : not recognized"}}, false, "probe-failed",
       "health probe could not run; routed to portable fallback"},
      {"script failed", Json{{"exitCode", 1}}, false, "probe-failed",
       "health probe could not run; routed to portable fallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome case_home;
    PowerShellStandin case_standin{case_home.root() / "ps"};
    case_standin.answer("msix-health-check", c.answer);
    // Answers the lookup made by the closing step, so that there is nothing for it to close.
    case_standin.answer("msix-install-folder", Json{{"stdout", "no-package"}});
    const MsixHealthReport report = msix_health_check(false, morva::system_clock(), wait_clock);
    EXPECT_FALSE(report.healthy);
    EXPECT_EQ(report.verified, c.verified);
    // A failed probe says nothing about the registration, so the package is still reported as
    // registered.
    EXPECT_TRUE(report.package_registered);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.failure_kind, c.status);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_TRUE(report.missing_dependencies.empty());
    // The best-effort close looked for the install folder.
    const auto runs = case_standin.received();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].script, "msix-install-folder");
  }
}

TEST_F(MsixOps, HealthCheckTimeout) {
  LogCapture logs;
  const fs::path running = standin.folder() / "running";
  standin.answer("msix-health-check", Json{{"createFiles", {{running.string(), ""}}}, {"sleepMs", 20'000}});
  // The closing step fails as well; that is logged and does not change the report.
  standin.answer("msix-install-folder", Json{{"exitCode", 1}, {"stderr", "gone"}});
  FakeClock clock({.pass_step = 100s, .hold = [&] { return !fs::exists(running); }});
  const MsixHealthReport report = msix_health_check(false, clock, wait_clock);
  EXPECT_FALSE(report.healthy);
  // Unlike a probe that fails outright, one that times out counts as verified.
  EXPECT_TRUE(report.verified);
  EXPECT_TRUE(report.package_registered);
  EXPECT_EQ(report.status, "timeout");
  EXPECT_EQ(report.failure_kind, "timeout");
  EXPECT_EQ(report.reason, "health probe timed out; routed to portable fallback");
  EXPECT_TRUE(logs.contains("MSIX health check result healthy=false status=timeout kind=Total"));
  EXPECT_TRUE(logs.contains("close MSIX Morva processes: could not resolve install location error="));
}

// ---- closing the packaged app ---------------------------------------------------

TEST_F(MsixOps, CloseSucceedsWithoutAFolder) {
  // No package, no location and blank output each mean that there is nothing to close, which is a
  // success.
  for (const char* out : {"no-package", "no-location", "", "  \r\n"}) {
    SCOPED_TRACE(out);
    standin.answer("msix-install-folder", Json{{"stdout", out}});
    EXPECT_TRUE(close_msix_app_processes(20, morva::system_clock(), wait_clock).has_value());
  }
  LogCapture logs;
  // A lookup that fails is logged but still gives success, so a caller is not stopped by it.
  standin.answer("msix-install-folder", Json{{"exitCode", 1}, {"stderr", "denied"}});
  EXPECT_TRUE(close_msix_app_processes(20, morva::system_clock(), wait_clock).has_value());
  EXPECT_TRUE(
      logs.contains("close MSIX Morva processes: could not resolve install location error=powershell failed: denied"));
  const auto runs = standin.received();
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(runs[0].text.find("Get-AppxPackage -Name 'Tavren.Morva'"), std::string::npos);
}

TEST_F(MsixOps, CloseEndsTheProcessesUnderTheFolder) {
  // A real process started from the install folder.
  const fs::path folder = home.root() / "WindowsApps" / "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";
  fs::create_directories(folder);
  // The copy of sleep gives the process an executable path inside the install folder, which is how
  // it belongs to the package.
  fs::copy_file("/bin/sleep", folder / "Morva");
  const pid_t pid = fork();
  if (pid == 0) {
    // Sleeps 60 s, long enough to be still running when the close looks for it.
    execl((folder / "Morva").c_str(), "Morva", "60", nullptr);
    // Reached when exec fails. _exit skips the exit handlers and buffers inherited from the test
    // process, and the child must not go on into the test itself.
    _exit(127);
  }
  // A failed fork gives -1, and waitpid(-1) would wait for whichever child ends first.
  ASSERT_GT(pid, 0);
  // The line break at the end has to be trimmed before the text can serve as a folder.
  standin.answer("msix-install-folder", Json{{"stdout", folder.string() + "\r\n"}});
  const auto closed = close_msix_app_processes(1, morva::system_clock(), wait_clock);
  EXPECT_TRUE(closed.has_value()) << closed.error().to_string();
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
}

}  // namespace
}  // namespace morva_win_engine
