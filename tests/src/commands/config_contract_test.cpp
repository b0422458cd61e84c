// What the interface's configuration editor reads of the back end and
// sends to it, through the real dispatcher: every member of the records it
// reads (frontend/src/api/records/config.ts) with the type it reads it as,
// and its two input records in the object form the page sends and in the
// array form the dispatcher also takes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/record_members.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using json::Json;
using testing::expect_members;
using testing::IsolatedHome;
using testing::write_file;
using Type = testing::Member;
using Member = testing::RecordMember;

// The same list is applied when the files are missing, complete or unparsable, so a plain Text
// member has to be text even with nothing to read. Four members may be null. The two arrays are
// checked here just for being arrays; expect_view goes through their elements.
const std::vector<Member> kView = {{"path", Type::Text},
                                   {"authPath", Type::Text},
                                   {"exists", Type::Boolean},
                                   {"raw", Type::Text},
                                   {"redactedRaw", Type::Text},
                                   {"parseError", Type::TextOrNull},
                                   {"model", Type::Text},
                                   {"provider", Type::Text},
                                   {"baseUrl", Type::Text},
                                   {"reasoningEffort", Type::Text},
                                   {"personality", Type::Text},
                                   {"approvalPolicy", Type::Text},
                                   {"sandboxMode", Type::Text},
                                   {"disableResponseStorage", Type::Boolean},
                                   {"goalMode", Type::Boolean},
                                   {"providers", Type::Array},
                                   {"mcpServers", Type::Array},
                                   {"backupAvailable", Type::Boolean},
                                   {"apiKeyConfigured", Type::Boolean},
                                   {"authError", Type::TextOrNull},
                                   {"morvaRunning", Type::Boolean},
                                   {"imageGenerationCompatibility", Type::Boolean},
                                   {"imageGenerationApiKeyConfigured", Type::Boolean},
                                   {"imageGenerationModel", Type::TextOrNull},
                                   {"imageGenerationBaseUrl", Type::TextOrNull}};
const std::vector<Member> kProvider = {
    {"id", Type::Text}, {"name", Type::Text}, {"baseUrl", Type::Text}, {"wireApi", Type::Text}};
// Both command and url may be null, because a server uses one or the other depending on its
// transport.
const std::vector<Member> kServer = {{"name", Type::Text},
                                     {"enabled", Type::Boolean},
                                     {"transport", Type::Text},
                                     {"command", Type::TextOrNull},
                                     {"args", Type::Array},
                                     {"url", Type::TextOrNull},
                                     {"hasSensitiveValues", Type::Boolean}};
// One shape for both outcomes; the test of an invalid text additionally requires error to be text.
const std::vector<Member> kValidation = {{"valid", Type::Boolean}, {"error", Type::TextOrNull}};

// The tests count on this content: one provider, and two servers of different transports, so that
// both kinds of server record are checked. The name web is also the one that the MCP test renames.
constexpr const char* kConfig = R"(model = "vqz-5"
model_provider = "relay"

[model_providers.relay]
name = "Relay"
base_url = "https://relay.example/v1"
wire_api = "responses"

[mcp_servers.files]
command = "npx"
args = ["-y", "files"]

[mcp_servers.files.env]
TOKEN = "t-1"

[mcp_servers.web]
url = "https://web.example/mcp"
enabled = false
)";

class ConfigContract : public ::testing::Test {
 protected:
  // Runs after the three members below have been built, so both states and harness exist by then.
  ConfigContract() { states.attach(harness); }

  // Expects the command to resolve, so a command that reports bad input inside its answer passes
  // while a rejected one fails the test. The check is an EXPECT because a function returning a
  // value cannot use ASSERT.
  Json call(const std::string& command, Json args = Json::object()) {
    const CommandAnswer answer = harness.call(command, std::move(args));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << command << ": " << answer.json;
    return testing::answer_value(answer);
  }
  // Checks the view and then the records nested in it. Empty arrays pass without a single element
  // being looked at, so a test that relies on the nested checks has to assert the array sizes
  // itself.
  void expect_view(const Json& view, const std::string& what) {
    expect_members(view, kView, what);
    for (const Json& provider : view["providers"]) expect_members(provider, kProvider, what + ".providers[]");
    for (const Json& server : view["mcpServers"]) {
      expect_members(server, kServer, what + ".mcpServers[]");
      EXPECT_TRUE(server["transport"] == "stdio" || server["transport"] == "http") << server["transport"];
      for (const Json& arg : server["args"]) EXPECT_TRUE(arg.is_string()) << arg;
    }
  }
  std::filesystem::path morva() const { return home.home() / ".morva"; }

  // Declared first, so it is built before the states and the harness and destroyed after them.
  // GoogleTest creates a new fixture for each test, so every test starts with its own home object.
  IsolatedHome home;
  testing::ApplicationStates states;
  testing::CommandHarness harness;
};

TEST_F(ConfigContract, TheViewCarriesWhatTheEditorReadsInEveryStateOfTheFiles) {
  // Has to come before the first write_file, as it covers the state in which the test has written
  // neither file.
  expect_view(call("morva_config_get"), "missing files");

  write_file(morva() / "config.toml", kConfig);
  // The configuration is valid while this file is not, so the error must show up in authError and
  // leave providers and servers readable.
  write_file(morva() / "auth.json", "{ not json");
  const Json full = call("morva_config_get");
  expect_view(full, "full file");
  // Together with the next line this proves that the loops in expect_view had elements to check.
  ASSERT_EQ(full["providers"].size(), 1u);
  ASSERT_EQ(full["mcpServers"].size(), 2u);
  EXPECT_TRUE(full["authError"].is_string());

  // An array that is never closed, which TOML does not accept. The command still has to resolve
  // with a complete view and put the problem in parseError.
  write_file(morva() / "config.toml", "model = [\n");
  const Json broken = call("morva_config_get");
  expect_view(broken, "unparsed file");
  EXPECT_TRUE(broken["parseError"].is_string());
}

TEST_F(ConfigContract, AValidationAnswersItsTwoMembersEitherWay) {
  expect_members(call("morva_config_validate", {{"raw", "a = 1\n"}}), kValidation, "valid");
  // A key without a value is invalid TOML. The answer still resolves, with the failure described
  // in its members.
  const Json invalid = call("morva_config_validate", {{"raw", "a = \n"}});
  expect_members(invalid, kValidation, "invalid");
  EXPECT_TRUE(invalid["error"].is_string());
}

TEST_F(ConfigContract, BothInputRecordsAreTakenAsObjectsAndAsArrays) {
  write_file(morva() / "config.toml", kConfig);
  // The basic form as the page sends it, then as an array in field order.
  Json view = call("morva_config_save_basic", {{"input",
                                                {{"model", "vqz-6"},
                                                 {"provider", "relay"},
                                                 {"baseUrl", "https://relay.example/v1"},
                                                 {"reasoningEffort", "high"},
                                                 {"personality", ""},
                                                 {"approvalPolicy", ""},
                                                 {"sandboxMode", ""},
                                                 {"disableResponseStorage", false},
                                                 {"goalMode", true},
                                                 {"imageGenerationCompatibility", false}}}});
  expect_view(view, "after the object form");
  EXPECT_EQ(view["model"], "vqz-6");
  // Ten values, matched by position to the fields of the object form above. The eighth is
  // disableResponseStorage, true here and false before, so a shifted order would show in the check
  // below.
  view = call(
      "morva_config_save_basic",
      {{"input", Json::array({"vqz-7", "relay", "https://relay.example/v1", "low", "", "", "", true, false, false})}});
  EXPECT_EQ(view["model"], "vqz-7");
  EXPECT_EQ(view["disableResponseStorage"], true);

  // An MCP server as the page's editor sends it (the other transport's
  // fields null, a new server without an original name), then an array.
  view = call("morva_config_upsert_mcp", {{"input",
                                           {{"originalName", "web"},
                                            {"name", "site"},
                                            {"enabled", true},
                                            {"transport", "http"},
                                            {"command", nullptr},
                                            {"args", Json::array()},
                                            {"url", "https://site.example/mcp"}}}});
  expect_view(view, "after the MCP object form");
  // The leading null stands where originalName stood in the object form, so this adds a server
  // instead of replacing one. The last null is the url, which a stdio server does not use.
  view = call("morva_config_upsert_mcp",
              {{"input", Json::array({nullptr, "tool", false, "stdio", "uvx", Json::array({"serve"}), nullptr})}});
  // Two servers at the start, still two after web was renamed to site, and three with tool. A
  // rename that added an entry would make four.
  ASSERT_EQ(view["mcpServers"].size(), 3u);
  // The renamed server keeps the second place that web had, and the new one goes to the end.
  EXPECT_EQ(view["mcpServers"][1]["name"], "site");
  EXPECT_EQ(view["mcpServers"][2]["name"], "tool");
  EXPECT_EQ(view["mcpServers"][2]["args"], Json::array({"serve"}));
}

}  // namespace
}  // namespace morva
