/*
 * Feeds hand-written program runs to the verdict functions for codesign and spctl and compares the
 * full refusal texts. The signature tests go from deep verification through the bundle identifier
 * to the team identifier, which is first read out of codesign's output and then judged by a
 * separate verdict. A program that could not be started gives an io error, while one that ran and
 * said no gives a signature verification error. No real program is run and no bundle is needed on
 * disk.
 */
#include "engines/mac/codesign.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/mac/identity.hpp"
#include "tests/engines/mac/program_runs.hpp"

namespace morva_mac_engine {
namespace {

using testing::not_started;
using testing::printed;
using testing::ran;

// Folds a result into one string, so a case can name success and refusal in the same column. Works
// for results whose error has to_string().
std::string error_text(const auto& result) { return result ? std::string("passed") : result.error().to_string(); }

TEST(CodesignGate, DeepVerification) {
  EXPECT_EQ(error_text(codesign_verify_verdict(printed(""))), "passed");
  // The message is the program's error output with the final line end trimmed; the line break
  // between its two lines stays.
  EXPECT_EQ(error_text(codesign_verify_verdict(
                ran(1, "", "/tmp/Morva.app: a sealed resource is missing or invalid\nfile modified: x\n"))),
            "signature verification error: codesign verify failed: /tmp/Morva.app: a sealed resource is missing or "
            "invalid\nfile modified: x");
  EXPECT_EQ(error_text(codesign_verify_verdict(not_started())),
            "io error: spawn codesign: No such file or directory (os error 2)");
}

TEST(CodesignGate, BundleIdentity) {
  EXPECT_EQ(error_text(bundle_identity_verdict(std::string(kMorvaBundleIdentifier))), "passed");
  EXPECT_EQ(error_text(bundle_identity_verdict(std::nullopt)),
            "signature verification error: bundle has no readable CFBundleIdentifier");
  // This one foreign identifier gets an added explanation; the next case shows a mismatch without
  // it.
  EXPECT_EQ(error_text(bundle_identity_verdict(std::string(kChatBundleIdentifier))),
            fmt::format("signature verification error: CFBundleIdentifier mismatch: got {}, expected {} (this is "
                        "Dorvane Classic — a different product this tool never manages)",
                        kChatBundleIdentifier, kMorvaBundleIdentifier));
  EXPECT_EQ(error_text(bundle_identity_verdict("org.example.other")),
            fmt::format("signature verification error: CFBundleIdentifier mismatch: got org.example.other, expected {}",
                        kMorvaBundleIdentifier));
  // Compared byte for byte.
  std::string upper(kMorvaBundleIdentifier);
  upper[0] = 'C';
  // Only the refusal is required here, not its wording.
  EXPECT_NE(error_text(bundle_identity_verdict(upper)), "passed");
}

TEST(CodesignGate, TeamIdentifierFromTheSignatureDetails) {
  // The reader looks for the first line of the error output that begins with exactly
  // "TeamIdentifier=". A leading space, another letter case or the same line on standard output
  // does not count.
  const std::string team(kMakerTeamIdentifier);
  const std::string details =
      "Executable=/tmp/Morva.app/Contents/MacOS/Morva\nIdentifier=" + std::string(kMorvaBundleIdentifier) +
      "\nFormat=app bundle with Mach-O universal\n";
  const struct {
    ProgramRun run;
    std::string result;
  } cases[] = {
      {ran(0, "", details + "TeamIdentifier=" + team + "\nSealed Resources version=2\n"), team},
      // Windows line ends, and a later line of the same name.
      {ran(0, "", "Identifier=x\r\nTeamIdentifier=" + team + "\r\nTeamIdentifier=OTHER\r\n"), team},
      // The exit code is not looked at; the value is trimmed.
      {ran(1, "", "TeamIdentifier=  " + team + " \t\n"), team},
      {ran(0, "", "TeamIdentifier=not set\n"), "not set"},
      {ran(0, "", "TeamIdentifier=\n"), ""},
      {ran(0, "", " TeamIdentifier=" + team + "\nteamidentifier=" + team + "\n"),
       "signature verification error: no TeamIdentifier in signature"},
      {ran(0, "TeamIdentifier=" + team + "\n", ""), "signature verification error: no TeamIdentifier in signature"},
      {not_started(), "io error: spawn codesign: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // Reading does not judge. An empty value and "not set" both come back as ordinary values, so a
    // caller must still pass the value to team_verdict.
    const auto read = codesign_team_identifier(c.run);
    EXPECT_EQ(read ? *read : read.error().to_string(), c.result);
  }
  EXPECT_EQ(error_text(team_verdict(team)), "passed");
  // The text codesign prints for a signature without a team is refused here, as a plain mismatch.
  EXPECT_EQ(error_text(team_verdict("not set")),
            fmt::format("signature verification error: TeamIdentifier mismatch: got not set, expected {}", team));
}

TEST(CodesignGate, GatekeeperAssessment) {
  // The path in the "too many open files" message comes from this argument; in the plain rejection
  // it comes from the program's own output.
  const std::string bundle = "/private/tmp/inspect-1/Morva.app";
  const struct {
    ProgramRun run;
    std::string result;
  } cases[] = {
      {ran(0, "", "/private/tmp/inspect-1/Morva.app: accepted\nsource=Notarized Developer ID\n"), "passed"},
      {ran(3, "", "/private/tmp/inspect-1/Morva.app: rejected\n"),
       "signature verification error: Gatekeeper rejected bundle: /private/tmp/inspect-1/Morva.app: rejected"},
      {ran(1, "", "spctl: Too Many Open Files\n"),
       "signature verification error: Gatekeeper assessment could not complete because macOS reported too many open "
       "files while checking /private/tmp/inspect-1/Morva.app. No files were replaced; raise the macOS maxfiles "
       "limit or close file-heavy apps and retry. raw='spctl: Too Many Open Files'"},
      {ran(1, "", "TOO MANY OPEN FILES"),
       "signature verification error: Gatekeeper assessment could not complete "
       "because macOS reported too many open files while checking "
       "/private/tmp/inspect-1/Morva.app. No files were replaced; raise the macOS "
       "maxfiles limit or close file-heavy apps and retry. raw='TOO MANY OPEN FILES'"},
      {not_started(), "io error: spawn spctl: No such file or directory (os error 2)"},
  };
  // The open-files case is recognised in any letter case, while raw= keeps the program's spelling
  // and drops the final line end. It must be told apart from a rejection, because nothing was
  // decided about the bundle.
  for (const auto& c : cases) EXPECT_EQ(error_text(gatekeeper_verdict(c.run, bundle)), c.result);
}

TEST(CodesignGate, DisplayName) {
  EXPECT_EQ(gate_display_name("/private/tmp/inspect-1/Morva (Beta).app"), "Morva (Beta).app");
  // A last component that is not valid UTF-8 is replaced as a whole by the default name, not
  // repaired byte by byte. A path with no last component, as below, gets the same default.
  EXPECT_EQ(gate_display_name("/private/tmp/inspect-1/Mor\xFFva.app"), "Morva.app");
  EXPECT_EQ(gate_display_name("/"), "Morva.app");
}

}  // namespace
}  // namespace morva_mac_engine
