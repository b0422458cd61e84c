#include "engines/win/msix/dependencies.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::PowerShellStandin;

// Both arguments are pasted into the XML unescaped: `identity` as the attributes of the Identity
// element, `dependencies` as whole elements after TargetDeviceFamily. A test can leave an
// attribute out this way, but has to supply well-formed XML itself.
std::string manifest(const std::string& identity, const std::string& dependencies) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Identity )" +
         identity + R"( />
  <Dependencies>
    <TargetDeviceFamily Name="Windows.Desktop" MinVersion="10.0.17763.0" MaxVersionTested="10.0.22621.0" />
)" + dependencies +
         R"(
  </Dependencies>
</Package>
)";
}

// Has no ProcessorArchitecture, so the script has to receive $null for it.
const std::string kVcLibs =
    R"(<PackageDependency Name="Microsoft.VCLibs.140.00.UWPDesktop" MinVersion="14.0.30704.0" )"
    R"(Publisher="CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US" />)";
// The reverse case: an architecture but no Publisher.
const std::string kAppRuntime =
    R"(<PackageDependency Name="microsoft.windowsappruntime.1.4" MinVersion="4000.1049.117.0" )"
    R"(ProcessorArchitecture="arm64" />)";
const std::string kOther = R"(<PackageDependency Name="Contoso.Helper" MinVersion="1.0.0.0" />)";

class Precheck : public ::testing::Test {
 protected:
  IsolatedHome home;
  PowerShellStandin powershell{home.root() / "powershell"};
  std::string package = (home.root() / "Morva.msix").string();

  // Writes a package that holds just a manifest, at the same path on each call, so a second call
  // sets up the next package for the same test.
  void write_package(const std::string& identity, const std::string& dependencies) {
    testing::write_zip(package, {{"AppxManifest.xml", manifest(identity, dependencies)}});
  }
};

TEST_F(Precheck, NothingToCheckNeedsNoPowerShell) {
  LogCapture log;
  for (const std::string& deps : {std::string(), kOther}) {
    write_package(testing::morva_identity(), deps);
    // The fields stand in the order missing, message, probed, satisfied.
    EXPECT_EQ(precheck_msix_dependencies(package), (MsixDependencyPrecheck{{}, "", true, true}));
  }
  EXPECT_TRUE(powershell.received().empty());
  EXPECT_TRUE(log.contains("MSIX dependency precheck completed missing=[]"));
}

TEST_F(Precheck, TheFrameworksGoToTheScriptAsLiterals) {
  // The unrelated dependency sits between the two frameworks, so a filter that left a gap or
  // changed the order would show in the array matched below.
  write_package(testing::morva_identity("1.4.2.0", "x64"), kVcLibs + kOther + kAppRuntime);
  powershell.answer("msix-dependency-precheck", Json{{"stdout", R"({"missing":""})"}});
  EXPECT_EQ(precheck_msix_dependencies(package), (MsixDependencyPrecheck{{}, "", true, true}));

  const auto received = powershell.received();
  ASSERT_EQ(received.size(), 1u);
  const std::string& script = received[0].text;
  // Matched as one text, which pins the order, the separators, the quoting and the unquoted $null
  // of an absent attribute.
  EXPECT_NE(script.find("$deps = @(@{ Name = 'Microsoft.VCLibs.140.00.UWPDesktop'; Publisher = 'CN=Microsoft "
                        "Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US'; MinVersion = "
                        "'14.0.30704.0'; ProcessorArchitecture = $null }, @{ Name = "
                        "'microsoft.windowsappruntime.1.4'; Publisher = $null; MinVersion = '4000.1049.117.0'; "
                        "ProcessorArchitecture = 'arm64' })\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("$mainArch = 'x64'\n"), std::string::npos);
  EXPECT_EQ(script.find("Contoso"), std::string::npos);
}

TEST_F(Precheck, WithoutThePackagesArchitectureEachDependencyCountsItsOwn) {
  // An identity without ProcessorArchitecture cannot be read; the
  // dependencies still can.
  write_package(R"(Name="Tavren.Morva" Publisher="CN=x" Version="1.4.2.0")", kVcLibs);
  powershell.answer("msix-dependency-precheck", Json{{"stdout", R"({"missing":""})"}});
  EXPECT_TRUE(precheck_msix_dependencies(package).satisfied);
  EXPECT_NE(powershell.received().at(0).text.find("$mainArch = $null\n"), std::string::npos);
}

TEST_F(Precheck, Findings) {
  write_package(testing::morva_identity(), kVcLibs + kAppRuntime);
  struct Case {
    std::string name;
    Json answer;
    MsixDependencyPrecheck expected;
  };
  // The `missing` text is split at commas, and pieces are trimmed and dropped when blank: ` , ,`
  // leaves no finding. The message keeps the text unsplit after its fixed prefix. A value that is
  // no text, or an answer that is no object, counts as probed without findings; a failed run or
  // output that is not JSON counts as not probed. The j delimiter is needed where the text holds
  // `)"`, which would end a plain raw literal.
  const Case cases[] = {
      {"one missing",
       Json{{"stdout", R"({"missing":"Microsoft.VCLibs.140.00.UWPDesktop not installed"})"}},
       {{"Microsoft.VCLibs.140.00.UWPDesktop not installed"},
        "required framework packages are not installed: Microsoft.VCLibs.140.00.UWPDesktop not installed",
        true,
        false}},
      {"architecture and version",
       Json{{"stdout", R"j({"missing":"microsoft.windowsappruntime.1.4 architecture arm64 not installed, )j"
                       R"j(Microsoft.VCLibs.140.00.UWPDesktop >= 14.0.30704.0 required (installed 14.0.30035.0)"})j"}},
       {{"microsoft.windowsappruntime.1.4 architecture arm64 not installed",
         "Microsoft.VCLibs.140.00.UWPDesktop >= 14.0.30704.0 required (installed 14.0.30035.0)"},
        "required framework packages are not installed: microsoft.windowsappruntime.1.4 architecture arm64 not "
        "installed, Microsoft.VCLibs.140.00.UWPDesktop >= 14.0.30704.0 required (installed 14.0.30035.0)",
        true,
        false}},
      // A publisher holds commas: more pieces than findings, the message as written.
      {"publisher",
       Json{{"stdout", R"({"missing":"Microsoft.VCLibs.140.00.UWPDesktop publisher CN=Microsoft Corporation, )"
                       R"(O=Microsoft Corporation, C=US not installed"})"}},
       {{"Microsoft.VCLibs.140.00.UWPDesktop publisher CN=Microsoft Corporation", "O=Microsoft Corporation",
         "C=US not installed"},
        "required framework packages are not installed: Microsoft.VCLibs.140.00.UWPDesktop publisher CN=Microsoft "
        "Corporation, O=Microsoft Corporation, C=US not installed",
        true,
        false}},
      {"blank pieces", Json{{"stdout", R"({"missing":" , ,"})"}}, {{}, "", true, true}},
      {"missing is no text", Json{{"stdout", R"({"missing":["x"]})"}}, {{}, "", true, true}},
      {"an answer that is no object", Json{{"stdout", R"("x not installed")"}}, {{}, "", true, true}},
      {"powershell fails",
       Json{{"exitCode", 1}, {"stderr", "boom"}},
       {{}, "framework dependency probe could not run; proceeding with sideload", false, true}},
      {"no JSON",
       Json{{"stdout", "WARNING: x"}},
       {{}, "framework dependency probe could not run; proceeding with sideload", false, true}},
  };
  for (const auto& c : cases) {
    powershell.answer("msix-dependency-precheck", c.answer);
    EXPECT_EQ(precheck_msix_dependencies(package), c.expected) << c.name;
  }
}

TEST_F(Precheck, AHangingProbeIsNotProbed) {
  write_package(testing::morva_identity(), kVcLibs);
  powershell.answer("msix-dependency-precheck", Json{{"sleepMs", 300000}});
  FakeClock clock({.pass_step = 1s});
  const auto result = precheck_msix_dependencies(package, clock);
  EXPECT_FALSE(result.probed);
  EXPECT_TRUE(result.satisfied);
  EXPECT_EQ(result.message, "framework dependency probe could not run; proceeding with sideload");
}

TEST_F(Precheck, APackageThatCannotBeReadIsNotProbed) {
  // The archive itself is unreadable, so the precheck stops before PowerShell and gives a reading
  // error, not a probe error.
  morva::testing::write_file(package, "not a zip archive");
  LogCapture log;
  const auto result = precheck_msix_dependencies(package);
  EXPECT_FALSE(result.probed);
  EXPECT_TRUE(result.satisfied);
  EXPECT_TRUE(result.missing.empty());
  EXPECT_TRUE(result.message.starts_with("could not read staged MSIX dependencies: ")) << result.message;
  EXPECT_TRUE(log.contains("MSIX dependency precheck could not read manifest error="));
  EXPECT_TRUE(powershell.received().empty());
}

}  // namespace
}  // namespace morva_win_engine
