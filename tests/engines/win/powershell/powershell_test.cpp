#include "engines/win/powershell/powershell.hpp"

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engines/win/powershell/scripts.hpp"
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
using morva::testing::PowerShellStandin;

// A script of the kind the engine embeds: it names itself first.
std::string named_script(const std::string& name, const std::string& body = "Write-Output 1") {
  return "\n# morva-script: " + name + "\n" + body + "\n";
}

const ProcessLimits kQueryLimits{std::nullopt, 45s};

// ---- literals and templates ------------------------------------------------------

TEST(PsQuote, DoublesEverySingleQuoteCharacterAndNothingElse) {
  // PowerShell accepts U+2018 to U+201B as single quotes too, so any of them could end a literal
  // unless doubled. Each is doubled with itself. Two plain quotes give six: four from the doubling
  // and two around them.
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "''"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      // Nothing else is special inside a single-quoted literal.
      {"$env:USERPROFILE `n \"x\" {1} ; & | \u201C\u201D", "'$env:USERPROFILE `n \"x\" {1} ; & | \u201C\u201D'"},
      {"C:\\Users\\Zoë\\Morva", "'C:\\Users\\Zoë\\Morva'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps_quote(c.in).text(), c.out) << c.in;
}

TEST(PsLiterals, NumbersBooleansNullAndComposites) {
  EXPECT_EQ(ps_int(-42).text(), "-42");
  EXPECT_EQ(ps_bool(true).text(), "$true");
  EXPECT_EQ(ps_bool(false).text(), "$false");
  EXPECT_EQ(ps_null().text(), "$null");
  const PsLiteral deps[] = {
      ps_hashtable({{"Name", ps_quote("Microsoft.VCLibs.140.00")}, {"Publisher", ps_null()}}),
      ps_hashtable({{"Name", ps_quote("O'Dep")}, {"Publisher", ps_quote("CN=x")}}),
  };
  // Quoting happens once, in ps_quote; the hashtable and join steps insert finished literals
  // unchanged, so O'Dep gains one extra quote and no more.
  EXPECT_EQ(ps_join(deps, ", ").text(),
            "@{ Name = 'Microsoft.VCLibs.140.00'; Publisher = $null }, @{ Name = 'O''Dep'; Publisher = 'CN=x' }");
}

TEST(FillScript, OnePassLeftToRight) {
  // A value that holds a placeholder is never filled again.
  const std::string script = "Set-Content -LiteralPath {0} -Value {1} -Force\n$x = @{ a = {2} }; { $_.Name }";
  // Filling one number at a time over the whole text would fail here: after {0} is replaced, the
  // {1} inside the path would be taken for the next placeholder and its value would land in the
  // file name.
  const std::string filled =
      fill_script(script, {ps_quote("C:\\Users\\O'Brien\\{1}\\{0}.txt"), ps_quote("{0}{1}"), ps_bool(true)});
  EXPECT_EQ(filled,
            "Set-Content -LiteralPath 'C:\\Users\\O''Brien\\{1}\\{0}.txt' -Value '{0}{1}' -Force\n"
            "$x = @{ a = $true }; { $_.Name }");
}

TEST(FillScript, LeavesTextThatIsNoPlaceholderAlone) {
  // A placeholder is a brace, digits and a brace, with a number that has a value. In x{{0}} only
  // the inner {0} is filled, so the outer braces stay around the value; {00} reads as 0. The value
  // v' is quoted as 'v''', which explains the runs of quotes.
  struct Case {
    std::string script, out;
  };
  const Case cases[] = {
      {"{0}{0}", "'v''''v'''"},  // repeated placeholders all take the value
      {"{1}", "{1}"},            // no value for it
      {"{", "{"},
      {"{}", "{}"},
      {"{ 0 }", "{ 0 }"},
      {"{0", "{0"},
      {"x{{0}}", "x{'v'''}"},
      {"{00}", "'v'''"},
  };
  for (const auto& c : cases) {
    const auto value = ps_quote("v'");
    EXPECT_EQ(fill_script(c.script, {value}), c.out) << c.script;
  }
}

TEST(EncodedCommand, IsBase64OfUtf16LittleEndian) {
  // The letter a becomes the two bytes 61 00, which base64 writes as YQA and one padding
  // character.
  EXPECT_EQ(encoded_command_argument("a"), "-NoProfile -NonInteractive -EncodedCommand YQA=");
  // "é" is U+00E9 (E9 00), "😀" a surrogate pair (3D D8 00 DE).
  EXPECT_EQ(encoded_command_argument("é😀"), "-NoProfile -NonInteractive -EncodedCommand 6QA92ADe");
  EXPECT_EQ(encoded_command_argument(""), "-NoProfile -NonInteractive -EncodedCommand ");
}

// ---- the embedded scripts -------------------------------------------------------------

// The error preference each embedded script sets as its first statement
// ("" for none). Every script must be listed here.
const std::map<std::string, std::string> kErrorPreference = {
    {"authenticode-query", "Stop"},
    {"capability-probe", "SilentlyContinue"},
    {"msix-dependency-precheck", "SilentlyContinue"},
    {"installed-msix-query", ""},
    {"registered-package-full-name", ""},
    {"msix-app-entry", "Stop"},
    {"msix-conflict-probe", "Stop"},
    {"msix-recovery-launcher", "Stop"},
    {"msix-offline-recovery", "Stop"},
    {"msix-deploy", "Stop"},
    {"msix-remove", "Stop"},
    {"msix-health-check", "SilentlyContinue"},
    {"msix-install-folder", "SilentlyContinue"},
};

TEST(EmbeddedScripts, KeepTheConventions) {
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(scripts::all.empty());
  std::set<std::string> names;
  for (const auto& script : scripts::all) {
    const std::string name(script.name);
    const std::string text(script.text);
    EXPECT_TRUE(names.insert(name).second) << name;
    ASSERT_TRUE(kErrorPreference.contains(name)) << "list the error preference of " << name;

    // A newline, the name line, then the first statement.
    const std::string head = "\n# morva-script: " + name + "\n";
    ASSERT_TRUE(text.starts_with(head)) << name;
    // Takes the text from the end of the head to the next newline. For a script named x the head
    // has 19 characters; with the next newline at 21, the statement is 2 characters long. The
    // assertion above keeps the start within the text.
    const std::string first_statement = text.substr(head.size(), text.find('\n', head.size()) - head.size());
    const std::string& preference = kErrorPreference.at(name);
    if (preference.empty())
      EXPECT_EQ(text.find("$ErrorActionPreference"), std::string::npos) << name;
    else
      EXPECT_EQ(first_statement, "$ErrorActionPreference = '" + preference + "'") << name;

    // Placeholders are numbered from 0 without gaps, and every value goes
    // in through one of them, never through a double-quoted string.
    std::set<int> used;
    const std::regex placeholder(R"(\{(\d+)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
      used.insert(std::stoi((*it)[1]));
    // used is a set, so its n numbers have no gap exactly when 0 to n-1 are all present. With {0}
    // and {2} the size is 2 and the check for 1 fails.
    for (int i = 0; i < static_cast<int>(used.size()); ++i) EXPECT_TRUE(used.contains(i)) << name << " {" << i << "}";
    // A filled value brings its own single quotes. Between double quotes these would be plain
    // characters, and PowerShell would expand a $ inside the value.
    EXPECT_EQ(std::regex_search(text, std::regex(R"("[^"\n]*\{\d+\}[^"\n]*")")), false) << name;
  }
}

TEST(EmbeddedScripts, AuthenticodeQueryTakesThePathLiterally) {
  // The path holds what could be misread: a straight and a curly quote, a placeholder and wildcard
  // characters. Quotes are doubled, {1} stays as text, and -LiteralPath keeps [x]* from matching
  // other files.
  const std::string path = "C:\\Users\\O'Brien\u2019s\\{1}\\[x]*.msix";
  const std::string filled = fill_script(scripts::authenticode_query, {ps_quote(path)});
  EXPECT_NE(filled.find("\n$sig = Get-AuthenticodeSignature -LiteralPath "
                        "'C:\\Users\\O''Brien\u2019\u2019s\\{1}\\[x]*.msix'\n"),
            std::string::npos)
      << filled;
  EXPECT_TRUE(filled.starts_with("\n# morva-script: authenticode-query\n$ErrorActionPreference = 'Stop'\n"));
  // The security module comes from the Windows folder by full path.
  EXPECT_NE(filled.find("Import-Module $securityModule -ErrorAction Stop"), std::string::npos);
}

// ---- running through the stand-in -----------------------------------------------------

class RunPowerShell : public ::testing::Test {
 protected:
  // Declared before standin, which is built inside its root, and destroyed after it. The
  // interpreter is found through MORVA_POWERSHELL, so a test that needs it missing changes that
  // variable in this environment.
  IsolatedHome home;
  PowerShellStandin standin{home.root() / "powershell"};
};

TEST_F(RunPowerShell, PassesTheScriptWholeAndReturnsTrimmedOutput) {
  // With exit code 0 this is a success despite the text on stderr, which is dropped; the blank
  // lines, spaces and CRLF around the JSON are trimmed.
  standin.answer("probe", Json{{"stdout", "\n\n  {\"a\":\"x\"}\r\n"}, {"stderr", "warning: ignored"}});
  const std::string script = fill_script(named_script("probe", "$p = {0}"), {ps_quote("C:\\O'Brien\\{1}")});
  const auto out = run_powershell(script, kQueryLimits);
  ASSERT_TRUE(out) << ps_watchdog_error(out.error());
  EXPECT_EQ(*out, "{\"a\":\"x\"}");

  const auto received = standin.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].script, "probe");
  EXPECT_EQ(received[0].text, script);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", script}));
  EXPECT_NE(received[0].text.find("$p = 'C:\\O''Brien\\{1}'"), std::string::npos);
}

TEST_F(RunPowerShell, AnswersAndFailures) {
  struct Case {
    Json answer;
    std::optional<std::string> out;
    std::string error;
  };
  // The exit code decides. On 0 the trimmed stdout is the result, even if empty; otherwise stdout
  // is ignored and the error carries the trimmed stderr. In the invalid bytes, C3 opens a two-byte
  // sequence that ( cannot continue, so C3 alone is replaced and ( is kept.
  const Case cases[] = {
      {Json::object(), "", ""},
      {Json{{"stdout", "removed\n"}}, "removed", ""},
      {Json{{"stdout", "\xC3(ok"}}, "\xEF\xBF\xBD(ok", ""},  // invalid UTF-8 becomes U+FFFD
      {Json{{"stdout", "ignored"}, {"stderr", "\n  Add-AppxPackage : Deployment failed.\r\n"}, {"exitCode", 1}},
       std::nullopt, "powershell failed: Add-AppxPackage : Deployment failed."},
      {Json{{"exitCode", 2}}, std::nullopt, "powershell failed: "},
  };
  for (const auto& c : cases) {
    standin.answer("case", c.answer);
    const auto out = run_powershell(named_script("case"), kQueryLimits);
    if (c.out) {
      ASSERT_TRUE(out) << c.answer.dump();
      EXPECT_EQ(*out, *c.out);
    } else {
      ASSERT_FALSE(out) << c.answer.dump();
      EXPECT_EQ(out.error().kind, PowerShellError::Kind::Failed);
      EXPECT_EQ(ps_watchdog_error(out.error()), c.error);
    }
  }
}

TEST_F(RunPowerShell, WithoutAnInterpreterFailsLikeAMissingProgram) {
  // An unset variable and a path that does not exist must give the same text, and the JSON variant
  // only puts its own prefix before it.
  const std::string missing = "powershell: spawn failed: No such file or directory (os error 2)";
  home.env().unset("MORVA_POWERSHELL");
  auto out = run_powershell(named_script("case"), kQueryLimits);
  ASSERT_FALSE(out);
  EXPECT_EQ(ps_watchdog_error(out.error()), missing);

  home.env().set("MORVA_POWERSHELL", (home.root() / "no-such-powershell").string());
  out = run_powershell(named_script("case"), kQueryLimits);
  ASSERT_FALSE(out);
  EXPECT_EQ(ps_watchdog_error(out.error()), missing);

  const auto json = run_powershell_json(named_script("case"));
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().to_string(), "capability probe error: " + missing);
}

TEST_F(RunPowerShell, JsonRunsTimeOutAfter45SecondsAndTakeTheTreeAlong) {
  const auto pid_file = standin.folder() / "grandchild.pid";
  standin.answer("slow",
                 Json{{"stdout", "{\"late\":true}"}, {"sleepMs", 600000}, {"grandchildPidFile", "grandchild.pid"}});
  // The clock stands still until the grandchild has been started.
  FakeClock clock({.pass_step = 1s, .hold = [&] { return morva::testing::read_file(pid_file).empty(); }});
  const auto out = run_powershell_json(named_script("slow"), clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, EngineError::Kind::Capability);
  EXPECT_EQ(out.error().to_string(), "capability probe error: powershell: process exceeded total deadline");

  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  bool gone = false;
  // The end of a killed process may become visible a little later, so this polls in real time, for
  // up to 500 times 10 ms, or 5 seconds.
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // Gone means that the stat file cannot be read, or that the state after the bracketed program
    // name is Z: dead but not yet reaped by its parent. A line such as "42 (sleep) Z 1" counts.
    gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(RunPowerShell, TimeoutIsToldApartFromAFailure) {
  standin.answer("slow", Json{{"sleepMs", 600000}});
  FakeClock clock({.pass_step = 1s});
  // With the first limit unset, the total deadline is the only one that can strike, and the error
  // has to name it.
  const auto out = run_powershell(named_script("slow"), ProcessLimits{std::nullopt, 123s}, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, PowerShellError::Kind::TimedOut);
  EXPECT_EQ(out.error().timeout, TimeoutKind::Total);
}

TEST_F(RunPowerShell, JsonFailureCarriesThePowerShellText) {
  standin.answer("throws", Json{{"stderr", "Get-AppxPackage : boom"}, {"exitCode", 1}});
  const auto out = run_powershell_json(named_script("throws"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "capability probe error: powershell failed: Get-AppxPackage : boom");
}

TEST_F(RunPowerShell, StandInAnswersInTurnAndTouchesSignalFiles) {
  morva::testing::write_file(standin.folder() / "restore", "x");
  standin.answer("turns", Json::array({Json{{"stdout", "first"}, {"deleteFiles", Json::array({"restore"})}},
                                       Json{{"stdout", "second"}, {"createFiles", Json{{"done", "ok"}}}}}));
  EXPECT_EQ(run_powershell(named_script("turns"), kQueryLimits).value_or("?"), "first");
  EXPECT_FALSE(std::filesystem::exists(standin.folder() / "restore"));
  EXPECT_EQ(run_powershell(named_script("turns"), kQueryLimits).value_or("?"), "second");
  EXPECT_EQ(morva::testing::read_file(standin.folder() / "done"), "ok");
  // Two answers, three runs: once the list is used up, its last entry is repeated.
  EXPECT_EQ(run_powershell(named_script("turns"), kQueryLimits).value_or("?"), "second");
}

TEST_F(RunPowerShell, EncodedCommandReachesPowerShellIntact) {
  // The elevated recovery is started with the encoded argument text; what
  // the interpreter decodes must be the script, character for character.
  const std::string script = named_script("elevated", "Set-Content -LiteralPath 'C:\\Zoë\\O''Brien\\😀' -Value 'x'");
  standin.answer("elevated", Json{{"stdout", "ok"}});
  const std::string argument = encoded_command_argument(script);
  Command command;
  command.program = powershell_program();
  // Splitting at whitespace is enough because neither the switches nor base64 text contain any;
  // the result is three switches and the payload as separate arguments.
  std::istringstream words(argument);
  for (std::string word; words >> word;) command.args.push_back(word);
  const auto out = run_with_watchdog(command, kQueryLimits);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->std_out, "ok");
  ASSERT_EQ(standin.received().size(), 1u);
  EXPECT_EQ(standin.received()[0].text, script);
}

}  // namespace
}  // namespace morva_win_engine
