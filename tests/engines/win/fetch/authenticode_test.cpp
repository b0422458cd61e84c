#include "engines/win/fetch/authenticode.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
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

// The tests' own publisher subject.
constexpr std::string_view kSubject = "cn=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// The common name carries a generation, "G 027". The cases below accept the authority with and
// without it, in either letter case.
constexpr std::string_view kIssuer =
    "CN=Microsoft Marketplace CA G 027, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";

// Letter case is ignored but white space is not: "VALID" passes while "Valid " and " Valid" do
// not. "Validity" shows that a matching beginning is not enough.
TEST(AuthenticodeVerdicts, TrustedOnlyForValidInAnyCase) {
  const std::pair<std::string, bool> cases[] = {
      {"Valid", true},      {"VALID", true},         {"valid", true},         {"Valid ", false}, {" Valid", false},
      {"NotSigned", false}, {"HashMismatch", false}, {"UnknownError", false}, {"", false},       {"Validity", false},
  };
  for (const auto& [status, trusted] : cases) EXPECT_EQ(is_trusted_status(status), trusted) << status;
}

// Both sides must hold. The subject is trimmed and compared as a whole without regard to case; the
// issuer is split at its commas and must contain the authority's common name as well as the
// organisation.
TEST(AuthenticodeVerdicts, PublisherIsTheStoreIdentityUnderTheMarketplaceAuthority) {
  struct Case {
    std::string name, subject, issuer;
    bool publisher;
  };
  // The near misses fix where a match may begin and end. "O=Microsoft Corporation Ltd" fails
  // because the organisation must fill its piece, "CN=Not Microsoft Marketplace CA" because the
  // name must stand at the start, and a subject followed by ", O=..." because nothing may come
  // after the common name. Empty pieces between commas are skipped.
  const Case cases[] = {
      {"as Windows writes it", "CN=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", std::string(kIssuer), true},
      {"lower case", std::string(kSubject), "cn=microsoft marketplace ca g 027, o=microsoft corporation", true},
      {"spaces around the subject", "  CN=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 \t", std::string(kIssuer), true},
      {"the authority without a generation", std::string(kSubject),
       "CN=Microsoft Marketplace CA,O=Microsoft Corporation", true},
      {"empty pieces in the issuer", std::string(kSubject),
       ",CN=Microsoft Marketplace CA G 027,, O=Microsoft Corporation,", true},
      {"a further attribute after the common name", "CN=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0, O=Tavren",
       std::string(kIssuer), false},
      {"another publisher", "CN=11111111-2222-3333-4444-555555555555", std::string(kIssuer), false},
      {"no signer", "", "", false},
      {"issuer without the organisation", std::string(kSubject), "CN=Microsoft Marketplace CA G 027, L=Redmond", false},
      {"the organisation with more after it", std::string(kSubject),
       "CN=Microsoft Marketplace CA G 027, O=Microsoft Corporation Ltd", false},
      {"the authority's name with leading text", std::string(kSubject),
       "CN=Not Microsoft Marketplace CA, O=Microsoft Corporation", false},
      {"another authority", std::string(kSubject), "CN=Microsoft Code Signing PCA 2011, O=Microsoft Corporation",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_store_publisher(c.subject, c.issuer, kSubject), c.publisher) << c.name;
}

TEST(AuthenticodeAnswer, ReadsTheFiveTextsWhateverTheirShape) {
  const auto full = read_authenticode_answer(Json{{"status", "Valid"},
                                                  {"statusMessage", "Signature verified."},
                                                  {"subject", "CN=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                                                  {"issuer", kIssuer},
                                                  {"thumbprint", "A1B2"}}
                                                 .dump(),
                                             kSubject);
  ASSERT_TRUE(full);
  // The two leading flags are worked out, not read: "Valid" gives the first, subject and issuer
  // together give the second. The subject matches kSubject although its letters differ in case,
  // and the texts keep the spelling they arrived with.
  const AuthenticodeSignature expected{
      true,  true, "Valid", "Signature verified.", "CN=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", std::string(kIssuer),
      "A1B2"};
  EXPECT_EQ(*full, expected);

  // Members missing, null or not texts are empty; so is everything of a
  // document that is no object.
  const auto odd = read_authenticode_answer(R"({"status":null,"statusMessage":5,"subject":["x"]})", kSubject);
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, AuthenticodeSignature{});
  // White space around the document does not stop the parser, and an array is valid JSON, so this
  // is an empty signature and not an error.
  EXPECT_EQ(read_authenticode_answer("  [1,2]\r\n", kSubject).value(), AuthenticodeSignature{});

  // One line of plain text ahead of the JSON spoils the whole output, even though an object
  // follows it.
  const auto not_json = read_authenticode_answer("WARNING: something\n{}", kSubject);
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().to_string().starts_with("Authenticode verification error: PowerShell JSON: "))
      << not_json.error().to_string();
}

class VerifyAuthenticode : public ::testing::Test {
 protected:
  IsolatedHome home;
  PowerShellStandin powershell{home.root() / "powershell"};
};

TEST_F(VerifyAuthenticode, TheMakersPackagePasses) {
  // The expected subject is lower case throughout, as the last test shows. Cutting its first three
  // characters and putting "CN=" in front leaves a subject that differs from it in case alone, so
  // the publisher check passes only if it ignores case.
  const std::string subject = "CN=" + morva::text::ascii_lower(expected_store_publisher_subject().substr(3));
  // The output ends in a Windows line break, which the reader has to accept after the JSON.
  powershell.answer("authenticode-query", Json{{"stdout", Json{{"status", "Valid"},
                                                               {"statusMessage", "Signature verified."},
                                                               {"subject", subject},
                                                               {"issuer", kIssuer},
                                                               {"thumbprint", "C0FFEE"}}
                                                                  .dump() +
                                                              "\r\n"}});
  LogCapture log;
  const auto report = verify_authenticode("C:\\staging\\Morva.msix");
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_TRUE(report->trusted);
  EXPECT_TRUE(report->publisher_is_tavren);
  EXPECT_EQ(report->thumbprint, "C0FFEE");
  EXPECT_TRUE(log.contains("Authenticode verification start"));
  // The log names the signer as the answer spelled it, with "CN=" in capitals, not as the expected
  // subject is written.
  EXPECT_TRUE(log.contains("Authenticode verification passed signer=" + subject));
}

// Both calls succeed although neither package satisfies. A caller must therefore look at the two
// flags and not only at whether a value came back.
TEST_F(VerifyAuthenticode, UnsignedAndForeignPackagesAreReportsNotErrors) {
  // The two answers are used up in order, one for each run, so the same path gives an unsigned
  // report first and a foreign one second.
  powershell.answer("authenticode-query",
                    std::vector<Json>{
                        Json{{"stdout", R"({"status":"NotSigned","statusMessage":"The file is not digitally signed.",)"
                                        R"("subject":"","issuer":"","thumbprint":""})"}},
                        Json{{"stdout", Json{{"status", "Valid"},
                                             {"statusMessage", ""},
                                             {"subject", "CN=Someone Else, O=Else Inc"},
                                             {"issuer", "CN=DigiCert, O=DigiCert Inc"},
                                             {"thumbprint", "AB"}}
                                            .dump()}},
                    });
  LogCapture log;
  const auto unsigned_report = verify_authenticode("/tmp/a.msix");
  ASSERT_TRUE(unsigned_report);
  EXPECT_FALSE(unsigned_report->trusted);
  EXPECT_FALSE(unsigned_report->publisher_is_tavren);
  EXPECT_EQ(unsigned_report->status, "NotSigned");
  EXPECT_TRUE(log.contains("Authenticode verification failed error=status=NotSigned subject="));

  const auto foreign = verify_authenticode("/tmp/a.msix");
  ASSERT_TRUE(foreign);
  // The status alone decides this flag; the foreign signer shows only in the publisher flag below.
  EXPECT_TRUE(foreign->trusted);
  EXPECT_FALSE(foreign->publisher_is_tavren);
  EXPECT_TRUE(log.contains("Authenticode verification failed error=status=Valid subject=CN=Someone Else, O=Else Inc"));
}

TEST_F(VerifyAuthenticode, ThePathReachesTheCmdletLiterally) {
  // An empty object reads as an empty signature, which is enough for the call to succeed. Only the
  // script that was sent matters here.
  powershell.answer("authenticode-query", Json{{"stdout", "{}"}});
  // PowerShell takes the typographic apostrophe U+2019 for a single quote too, so both kinds must
  // be doubled inside a single-quoted text or the path would end early. The brackets would be
  // wildcards for -Path; -LiteralPath takes them as they are.
  const std::string path = "C:\\Users\\O'Brien\u2019s [copy]\\Morva 1.4.msix";
  ASSERT_TRUE(verify_authenticode(path));
  const auto received = powershell.received();
  ASSERT_EQ(received.size(), 1u);
  // The line break at the end of the sought text shows that nothing follows the quoted path on its
  // line.
  EXPECT_NE(received[0].text.find("Get-AuthenticodeSignature -LiteralPath "
                                  "'C:\\Users\\O''Brien\u2019\u2019s [copy]\\Morva 1.4.msix'\n"),
            std::string::npos)
      << received[0].text;
  EXPECT_EQ(received[0].args.at(0), "-NoProfile");
  EXPECT_EQ(received[0].args.at(2), "-Command");
}

TEST_F(VerifyAuthenticode, FailuresOfTheRun) {
  // The error text starts with blanks and ends in a line break; the expected message has neither,
  // so the text is trimmed before it is used.
  powershell.answer("authenticode-query",
                    Json{{"stderr",
                          "  Get-AuthenticodeSignature : Cannot find path 'C:\\x.msix' because it does "
                          "not exist.\r\n"},
                         {"exitCode", 1}});
  LogCapture log;
  const auto missing = verify_authenticode("C:\\x.msix");
  ASSERT_FALSE(missing);
  const std::string expected =
      "Authenticode verification error: Get-AuthenticodeSignature failed: Get-AuthenticodeSignature : Cannot find "
      "path 'C:\\x.msix' because it does not exist.";
  EXPECT_EQ(missing.error().to_string(), expected);
  EXPECT_TRUE(log.contains("Authenticode verification failed error=" + expected));

  // This run ends without an error code, so the failure comes from reading the output and carries
  // the prefix of the JSON step.
  powershell.answer("authenticode-query", Json{{"stdout", "not json"}});
  const auto garbled = verify_authenticode("C:\\x.msix");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().to_string().starts_with("Authenticode verification error: PowerShell JSON: "));

  // Hangs: ended after 45 s.
  powershell.answer("authenticode-query", Json{{"sleepMs", 300000}});
  FakeClock clock({.pass_step = 1s});
  const auto hung = verify_authenticode("C:\\x.msix", clock);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().to_string(),
            "Authenticode verification error: Get-AuthenticodeSignature: process exceeded total deadline");
  EXPECT_GE(clock.passes(), 45);

  home.env().unset("MORVA_POWERSHELL");
  const auto absent = verify_authenticode("C:\\x.msix");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().to_string().starts_with(
      "Authenticode verification error: Get-AuthenticodeSignature: spawn failed: "))
      << absent.error().to_string();
}

TEST(StorePublisherSubject, IsAGuidCommonNameInLowerCase) {
  const std::string_view subject = expected_store_publisher_subject();
  // Three characters of "cn=" and the 36 of a GUID written with hyphens make 39. The cut after
  // three characters in TheMakersPackagePasses relies on that prefix.
  ASSERT_EQ(subject.size(), 39u);
  EXPECT_TRUE(subject.starts_with("cn="));
  EXPECT_EQ(morva::text::ascii_lower(subject), subject);
}

}  // namespace
}  // namespace morva_win_engine
